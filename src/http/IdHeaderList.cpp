#include "http/IdHeaderList.h"

#include "core/IdGlobal.h"

#include <cstddef>

namespace hostrix {

TIdHeaderList::TIdHeaderList() = default;
TIdHeaderList::~TIdHeaderList() = default;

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
    if (!PreserveNameCase && UpperCase(terminator) != terminator) {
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
    const std::size_t start = (p == std::string::npos ? 0 : p) + 1;
    std::string value = start < line.size() ? Trim(line.substr(start)) : std::string();
    if (JoinFoldedLines) {
        // Each continuation line is appended to the value with its outer blanks removed and
        // one blank before it, in place, so a value folded over many lines costs its length.
        for (int next = index + 1; next < Count() && IsContinuationLine(Get(next)); ++next) {
            while (!value.empty() && static_cast<unsigned char>(value.back()) <= ' ') {
                value.pop_back();
            }
            value += ' ';
            value += Trim(Get(next));
        }
    }
    return Trim(value);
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
        const std::string& line = Get(i);
        const std::size_t p = NameEnd(line, terminator);
        std::string name = p == std::string::npos ? std::string() : UpperCase(line.substr(0, p));
        const auto [at, added] = index_.names.try_emplace(std::move(name), NameIndex::Lines{i, i});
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

int TIdHeaderList::FirstLineOf(const std::string& name) const
{
    const NameIndex& index = Index();
    const auto at = index.names.find(UpperCase(name));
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

void TIdHeaderList::SetValueOf(const std::string& name, const std::string& value)
{
    int index = FindName(name);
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
    for (int i = FirstLineOf(name); i != -1; i = index_.next[static_cast<std::size_t>(i)]) {
        lines.push_back(i);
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
