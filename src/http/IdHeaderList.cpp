#include "http/IdHeaderList.h"

#include "core/IdGlobal.h"

#include <algorithm>
#include <cstddef>

namespace hostrix {

TIdHeaderList::TIdHeaderList() = default;
TIdHeaderList::~TIdHeaderList() = default;

std::size_t TIdHeaderList::NameIndex::NameHash::operator()(std::string_view name) const noexcept
{
    std::size_t hash = 14695981039346656037ULL; // FNV-1a over the upper-case bytes
    for (const char c : name) {
        hash = (hash ^ static_cast<unsigned char>(UpperAscii(c))) * 1099511628211ULL;
    }
    return hash;
}

bool TIdHeaderList::NameIndex::NameEqual::operator()(std::string_view a,
                                                     std::string_view b) const noexcept
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (UpperAscii(a[i]) != UpperAscii(b[i])) {
            return false;
        }
    }
    return true;
}

bool TIdHeaderList::IsContinuationLine(const std::string& line)
{
    return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

std::string TIdHeaderList::NameTerminator() const
{
    return TrimRight(PairSeparator);
}

std::size_t TIdHeaderList::NameEnd(const std::string& line, const std::string& terminator) const
{
    if (terminator.empty()) {
        return std::string::npos;
    }
    // The terminator is searched in the name's upper-case form; only a terminator with
    // letters can be found differently there.
    const bool hasLowerCase = std::any_of(terminator.begin(), terminator.end(),
                                          [](char c) { return c >= 'a' && c <= 'z'; });
    if (!PreserveNameCase && hasLowerCase) {
        return UpperCase(line).find(terminator);
    }
    return line.find(terminator);
}

std::string TIdHeaderList::NameOfLine(int index) const
{
    const std::string& line = Get(index);
    const std::size_t p = NameEnd(line, NameTerminator());
    if (p == std::string::npos) {
        return std::string();
    }
    std::string name = line.substr(0, p);
    return PreserveNameCase ? name : UpperCase(std::move(name));
}

std::string TIdHeaderList::ValueOfLine(int index) const
{
    if (index < 0 || index >= Count()) {
        return std::string();
    }
    const std::string& line = Get(index);
    // The value starts one character after the name, which skips the ":"; a line without
    // a terminator has an empty name and so loses its first character.
    const std::size_t p = NameEnd(line, NameTerminator());
    std::size_t start = (p == std::string::npos ? 0 : p) + 1;
    std::size_t end = line.size();
    while (start < end && static_cast<unsigned char>(line[start]) <= ' ') {
        ++start;
    }
    while (end > start && static_cast<unsigned char>(line[end - 1]) <= ' ') {
        --end;
    }
    std::string value = start < end ? line.substr(start, end - start) : std::string();
    if (JoinFoldedLines && index + 1 < Count() && IsContinuationLine(Get(index + 1))) {
        // Each continuation line is appended to the value with its outer blanks removed and
        // one blank before it, in place, so a value folded over many lines costs its length.
        for (int next = index + 1; next < Count() && IsContinuationLine(Get(next)); ++next) {
            while (!value.empty() && static_cast<unsigned char>(value.back()) <= ' ') {
                value.pop_back();
            }
            value += ' ';
            value += Trim(Get(next));
        }
        return Trim(value);
    }
    return value;
}

std::string TIdHeaderList::IndexKey(const std::string& line, const std::string& terminator) const
{
    const std::size_t p = NameEnd(line, terminator);
    return p == std::string::npos ? std::string() : UpperCase(line.substr(0, p));
}

bool TIdHeaderList::IndexCurrent() const
{
    return index_.built && index_.changeCount == ChangeCount() &&
           index_.terminator == NameTerminator();
}

const TIdHeaderList::NameIndex& TIdHeaderList::Index() const
{
    std::string terminator = NameTerminator();
    if (index_.built && index_.changeCount == ChangeCount() && index_.terminator == terminator) {
        return index_;
    }
    const int count = Count();
    index_.names.clear();
    index_.names.reserve(static_cast<std::size_t>(count));
    index_.next.assign(static_cast<std::size_t>(count), -1);
    for (int i = 0; i < count; ++i) {
        const auto [at, added] =
            index_.names.try_emplace(IndexKey(Get(i), terminator), NameIndex::Lines{i, i});
        if (!added) {
            index_.next[static_cast<std::size_t>(at->second.last)] = i;
            at->second.last = i;
        }
    }
    index_.terminator = std::move(terminator);
    index_.changeCount = ChangeCount();
    index_.built = true;
    return index_;
}

bool TIdHeaderList::LineHasName(int index, std::string_view name,
                                const std::string& terminator) const
{
    const std::string& line = Get(index);
    const std::size_t n = name.size();
    if (n > 0 && !terminator.empty()) {
        // Most lines are told apart without searching them: the terminator must follow
        // the name's length of bytes, and those bytes must be the name.
        if (line.size() < n + terminator.size() ||
            line.compare(n, terminator.size(), terminator) != 0 ||
            !NameIndex::NameEqual()(std::string_view(line).substr(0, n), name)) {
            return false;
        }
        return NameEnd(line, terminator) == n;
    }
    const std::size_t p = NameEnd(line, terminator);
    if (p == std::string::npos) {
        return name.empty();
    }
    return NameIndex::NameEqual()(std::string_view(line).substr(0, p), name);
}

int TIdHeaderList::LinearLineOf(std::string_view name, int from) const
{
    const std::string terminator = NameTerminator();
    for (int i = from; i < Count(); ++i) {
        if (LineHasName(i, name, terminator)) {
            return i;
        }
    }
    return -1;
}

int TIdHeaderList::FirstLineOf(const std::string& name) const
{
    if (Count() <= kLinearLookupLines) {
        return LinearLineOf(name, 0);
    }
    const NameIndex& index = Index();
    const auto at = index.names.find(std::string_view(name));
    return at == index.names.end() ? -1 : at->second.first;
}

int TIdHeaderList::FindName(const std::string& name) const
{
    return FirstLineOf(name);
}

std::string TIdHeaderList::ValueOf(const std::string& name) const
{
    return ValueOfLine(FindName(name));
}

bool TIdHeaderList::FoldsToOneLine(const std::string& text) const
{
    // WrapAtBreaks breaks only at a CR LF in the text or once the column passes FoldWidth.
    return !text.empty() && text.size() < static_cast<std::size_t>(std::max(FoldWidth, 0)) &&
           text.find('\r') == std::string::npos;
}

void TIdHeaderList::SetValueOf(const std::string& name, const std::string& value)
{
    int index = FindName(name);
    // The common case, a line that stays one line, is put in directly and keeps a built
    // name index up to date in place instead of leaving it to be rebuilt by the next
    // look-up: composing a header block is then linear in its lines.
    if (!value.empty()) {
        std::string line = name + PairSeparator + value;
        const bool continued =
            index != -1 && index + 1 < Count() && IsContinuationLine(Get(index + 1));
        if (!FoldLongLines || (FoldsToOneLine(line) && !continued)) {
            if (FoldLongLines) {
                line = TrimRight(line); // as FoldText gives its only line
            }
            const bool keepIndex = IndexCurrent();
            const std::string terminator = NameTerminator();
            std::string key = keepIndex ? IndexKey(line, terminator) : std::string();
            if (index == -1) {
                const int at = Add(std::move(line));
                if (keepIndex) {
                    const auto [entry, added] =
                        index_.names.try_emplace(std::move(key), NameIndex::Lines{at, at});
                    index_.next.push_back(-1);
                    if (!added) {
                        index_.next[static_cast<std::size_t>(entry->second.last)] = at;
                        entry->second.last = at;
                    }
                    index_.changeCount = ChangeCount();
                }
                return;
            }
            const bool sameKey = keepIndex && key == IndexKey(Get(index), terminator);
            Put(index, std::move(line));
            if (sameKey) {
                index_.changeCount = ChangeCount();
            }
            return;
        }
    }
    if (!value.empty()) {
        if (index == -1) {
            index = Add(std::string());
        }
        if (FoldLongLines) {
            DropContinuationLines(index);
            PutFolded(name + PairSeparator + value, index);
        } else {
            Put(index, name + PairSeparator + value);
        }
    } else if (index != -1) {
        if (FoldLongLines) {
            DropContinuationLines(index);
        }
        Delete(index);
    }
}

void TIdHeaderList::CollectValues(const std::string& name, TStringList* list) const
{
    if (list == nullptr) {
        return;
    }
    std::vector<int> lines;
    if (Count() <= kLinearLookupLines) {
        for (int i = LinearLineOf(name, 0); i != -1; i = LinearLineOf(name, i + 1)) {
            lines.push_back(i);
        }
    } else {
        for (int i = FirstLineOf(name); i != -1; i = index_.next[static_cast<std::size_t>(i)]) {
            lines.push_back(i);
        }
    }
    // Collected first: adding to the list may change this one when both are the same.
    for (const int i : lines) {
        list->Add(ValueOfLine(i));
    }
}

void TIdHeaderList::DropContinuationLines(int index)
{
    while (index + 1 < Count() && IsContinuationLine(Get(index + 1))) {
        Delete(index + 1);
    }
}

std::unique_ptr<TStringList> TIdHeaderList::FoldText(const std::string& text) const
{
    auto result = std::make_unique<TStringList>();
    if (FoldsToOneLine(text)) {
        result->Add(TrimRight(text));
        return result;
    }
    std::string rest = WrapAtBreaks(text, "\r\n ", "\t ,", FoldWidth);
    while (!rest.empty()) {
        result->Add(TrimRight(CutToken(rest, "\r\n", true, true)));
    }
    return result;
}

void TIdHeaderList::PutFolded(const std::string& text, int index)
{
    const std::unique_ptr<TStringList> folded = FoldText(text);
    const int n = folded->Count();
    // An empty text folds into no line; the line at index then becomes empty.
    Put(index, n > 0 ? folded->Get(n - 1) : std::string());
    for (int i = n - 2; i >= 0; --i) {
        Insert(index, folded->Get(i));
    }
}

std::string WrapAtBreaks(const std::string& text, const std::string& breakText,
                         const std::string& breakChars, std::int32_t maxColumn)
{
    // 1-based positions throughout, as the column arithmetic below is written for them.
    const std::size_t length = text.size();
    auto at = [&text](std::size_t pos) { return text[pos - 1]; };
    auto isBreakChar = [&breakChars](char c) { return breakChars.find(c) != std::string::npos; };
    constexpr char kNoQuote = ' ';

    std::int64_t column = 1;
    std::size_t position = 1;
    std::size_t lineStart = 1;
    std::size_t breakPos = 0;
    char quote = kNoQuote;
    bool existingBreak = false;
    std::string result;

    while (position <= length) {
        const char c = at(position);
        if (!breakText.empty() && c == breakText[0]) {
            if (quote == kNoQuote) {
                existingBreak = text.compare(position - 1, breakText.size(), breakText) == 0;
                if (existingBreak) {
                    position += breakText.size() - 1;
                    breakPos = position;
                }
            }
        } else if (isBreakChar(c)) {
            if (quote == kNoQuote) {
                breakPos = position;
            }
        } else if (c == '"') {
            if (quote == c) {
                quote = kNoQuote;
            } else if (quote == kNoQuote) {
                quote = c;
            }
        }
        ++position;
        ++column;

        if (quote != '"' && (existingBreak || (column > maxColumn && breakPos > lineStart))) {
            column = static_cast<std::int64_t>(position) - static_cast<std::int64_t>(breakPos);
            result.append(text, lineStart - 1, breakPos - lineStart + 1);
            if (c != '"') {
                while (position <= length && (isBreakChar(at(position)) || at(position) == '\r' ||
                                              at(position) == '\n')) {
                    ++position;
                }
            }
            if (!existingBreak && position < length) {
                result += breakText;
            }
            ++breakPos;
            lineStart = breakPos;
            existingBreak = false;
        }
    }
    if (lineStart <= length) {
        result.append(text, lineStart - 1, std::string::npos);
    }
    return result;
}

} // namespace hostrix
