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

std::string TIdHeaderList::NameOfLine(int index) const
{
    std::string line = PreserveNameCase ? Get(index) : UpperCase(Get(index));
    const std::string terminator = NameTerminator();
    const std::size_t p = terminator.empty() ? std::string::npos : line.find(terminator);
    if (p == std::string::npos) {
        return std::string();
    }
    line.resize(p);
    return line;
}

std::string TIdHeaderList::ValueOfLine(int index) const
{
    if (index < 0 || index >= Count()) {
        return std::string();
    }
    const std::string& line = Get(index);
    // The value starts right after the name terminator; a line without one loses its
    // first character, as the name (empty) is then taken to end there.
    const std::size_t start = NameOfLine(index).size() + NameTerminator().size();
    std::string value = start < line.size() ? line.substr(start) : std::string();
    if (JoinFoldedLines) {
        for (int next = index + 1; next < Count() && IsContinuationLine(Get(next)); ++next) {
            value = Trim(value) + ' ' + Trim(Get(next));
        }
    }
    return Trim(value);
}

int TIdHeaderList::FindName(const std::string& name) const
{
    for (int i = 0; i < Count(); ++i) {
        if (SameText(NameOfLine(i), name)) {
            return i;
        }
    }
    return -1;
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
    for (int i = 0; i < Count(); ++i) {
        if (SameText(NameOfLine(i), name)) {
            list->Add(ValueOfLine(i));
        }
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
