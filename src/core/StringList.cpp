#include "core/StringList.h"

#include "core/IdException.h"
#include "core/IdGlobal.h"

namespace hostrix {

namespace {

// A blank around comma-text items; NUL is not one, as it ends the text.
bool IsDelimitedTextBlank(char c)
{
    const auto code = static_cast<unsigned char>(c);
    return code >= 1 && code <= 32;
}

} // namespace

TStringList::~TStringList()
{
    Clear();
}

void TStringList::CheckIndex(int index) const
{
    if (index < 0 || index >= Count()) {
        throw EIdException(RSListIndexOutOfRange);
    }
}

bool TStringList::Equal(const std::string& a, const std::string& b) const
{
    return caseSensitive_ ? a == b : SameText(a, b);
}

void TStringList::Release(TObject* object)
{
    if (ownsObjects_) {
        delete object;
    }
}

const std::string& TStringList::Get(int index) const
{
    CheckIndex(index);
    return items_[static_cast<std::size_t>(index)].line;
}

void TStringList::Put(int index, std::string line)
{
    CheckIndex(index);
    items_[static_cast<std::size_t>(index)].line = std::move(line);
    ++changeCount_;
}

TObject* TStringList::Objects(int index) const
{
    CheckIndex(index);
    return items_[static_cast<std::size_t>(index)].object;
}

void TStringList::PutObject(int index, TObject* object)
{
    CheckIndex(index);
    TObject*& slot = items_[static_cast<std::size_t>(index)].object;
    if (slot != object) {
        Release(slot);
        slot = object;
    }
}

int TStringList::Add(std::string line)
{
    return AddObject(std::move(line), nullptr);
}

int TStringList::AddObject(std::string line, TObject* object)
{
    InsertObject(Count(), std::move(line), object);
    return Count() - 1;
}

void TStringList::Insert(int index, std::string line)
{
    InsertObject(index, std::move(line), nullptr);
}

void TStringList::InsertObject(int index, std::string line, TObject* object)
{
    if (index < 0 || index > Count()) {
        throw EIdException(RSListIndexOutOfRange);
    }
    items_.insert(items_.begin() + index, Item{std::move(line), object});
    ++changeCount_;
}

void TStringList::Delete(int index)
{
    CheckIndex(index);
    TObject* object = items_[static_cast<std::size_t>(index)].object;
    items_.erase(items_.begin() + index);
    ++changeCount_;
    Release(object);
}

void TStringList::Clear()
{
    std::vector<Item> old;
    old.swap(items_);
    ++changeCount_;
    for (Item& item : old) {
        Release(item.object);
    }
}

void TStringList::Assign(const TStringList& source)
{
    if (&source == this) {
        return;
    }
    std::vector<Item> copy = source.items_;
    if (ownsObjects_) {
        for (Item& item : copy) {
            item.object = nullptr;
        }
    }
    Clear();
    items_ = std::move(copy);
    ++changeCount_;
}

int TStringList::IndexOf(const std::string& text) const
{
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (Equal(items_[i].line, text)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::string TStringList::Names(int index) const
{
    const std::string& line = Get(index);
    const std::size_t eq = line.find('=');
    return eq == std::string::npos ? std::string() : line.substr(0, eq);
}

std::string TStringList::ValueFromIndex(int index) const
{
    const std::string& line = Get(index);
    const std::size_t eq = line.find('=');
    return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

int TStringList::IndexOfName(const std::string& name) const
{
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const std::string& line = items_[i].line;
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos && Equal(line.substr(0, eq), name)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::string TStringList::Values(const std::string& name) const
{
    const int index = IndexOfName(name);
    return index < 0 ? std::string() : ValueFromIndex(index);
}

std::string TStringList::Text() const
{
    std::size_t total = 0;
    for (const Item& item : items_) {
        total += item.line.size() + 2;
    }
    std::string text;
    text.reserve(total);
    for (const Item& item : items_) {
        text += item.line;
        text += "\r\n";
    }
    return text;
}

void TStringList::SetText(const std::string& text)
{
    Clear();
    const std::size_t n = text.size();
    std::size_t p = 0;
    while (p < n && text[p] != '\0') {
        const std::size_t start = p;
        while (p < n && text[p] != '\0' && text[p] != '\r' && text[p] != '\n') {
            ++p;
        }
        Add(text.substr(start, p - start));
        if (p < n && text[p] == '\r') {
            ++p;
        }
        if (p < n && text[p] == '\n') {
            ++p;
        }
    }
}

void TStringList::SetCommaText(const std::string& text)
{
    Clear();
    const std::size_t n = text.size();
    // Reading past the end or at a NUL gives NUL, which ends the text.
    auto at = [&](std::size_t i) { return i < n ? text[i] : '\0'; };
    std::size_t p = 0;
    while (IsDelimitedTextBlank(at(p))) {
        ++p;
    }
    while (at(p) != '\0') {
        std::string item;
        if (at(p) == '"') {
            ++p;
            while (at(p) != '\0') {
                if (at(p) == '"') {
                    if (at(p + 1) != '"') {
                        ++p;
                        break;
                    }
                    ++p;
                }
                item += at(p);
                ++p;
            }
        } else {
            const std::size_t start = p;
            while (static_cast<unsigned char>(at(p)) > 32 && at(p) != ',') {
                ++p;
            }
            item = text.substr(start, p - start);
        }
        Add(std::move(item));
        while (IsDelimitedTextBlank(at(p))) {
            ++p;
        }
        if (at(p) == ',') {
            if (at(p + 1) == '\0') {
                Add(std::string());
            }
            do {
                ++p;
            } while (IsDelimitedTextBlank(at(p)));
        }
    }
}

} // namespace hostrix
