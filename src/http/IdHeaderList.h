/// @file
/// Message header lines ("name: value") in wire order, with RFC 822/2616 line folding.
#pragma once

#include "../core/StringList.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace hostrix {

/// An ordered list of header lines. Names compare without regard to ASCII case; the same
/// name may stand several times. A line that is not empty and begins with a space or a tab
/// continues the line before it (RFC 2616 section 2.2, LWS).
///
/// Look-ups by name go through an index of the names that is built on the first look-up
/// after the lines (or PairSeparator) changed, so reading all the fields of a reply scans
/// its lines once. Like the lines themselves, the index is not shared between threads.
class TIdHeaderList : public TStringList
{
public:
    TIdHeaderList();
    ~TIdHeaderList() override;

    /// Put between name and value when a line is composed; its part without trailing
    /// blanks (":") ends the name when a line is read.
    std::string PairSeparator = ": ";
    /// When false, NameOfLine gives the name in upper case. Comparisons ignore case anyway.
    bool PreserveNameCase = false;
    /// ValueOfLine appends the continuation lines that follow a line.
    bool JoinFoldedLines = true;
    /// SetValueOf drops the old continuation lines of a name and folds the new line.
    bool FoldLongLines = true;
    /// Column limit for folding.
    std::int32_t FoldWidth = 78;

    /// The name part of the line at `index` (which must exist), not trimmed.
    std::string NameOfLine(int index) const;
    /// The value of the line at `index` with its continuation lines joined by one blank and
    /// its outer blanks removed; empty for an index outside the list.
    std::string ValueOfLine(int index) const;
    /// Index of the first line whose name equals `name` without regard to case, or -1.
    int FindName(const std::string& name) const;
    /// Value of the first line of `name`; empty when there is none.
    std::string ValueOf(const std::string& name) const;
    /// Replaces the first line of `name` (with its continuation lines) by the folded line
    /// name + PairSeparator + value, or appends it; an empty value deletes that line. Later
    /// lines of the same name are not touched.
    void SetValueOf(const std::string& name, const std::string& value);
    /// Appends the value of every line of `name` to `list`, in line order; nothing when
    /// `list` is null. The list is not cleared first.
    void CollectValues(const std::string& name, TStringList* list) const;
    /// Deletes the continuation lines directly after the line at `index`.
    void DropContinuationLines(int index);
    /// The folded lines of one composed header line; every line after the first begins
    /// with a blank.
    std::unique_ptr<TStringList> FoldText(const std::string& text) const;
    /// Replaces the line at `index` (which must exist) by the folded lines of `text`.
    void PutFolded(const std::string& text, int index);

    /// True for a line that is not empty and begins with a space or a tab.
    static bool IsContinuationLine(const std::string& line);

private:
    /// The first and the last line of one name, in upper case, and for each line the next
    /// line of the same name (-1 after the last).
    struct NameIndex
    {
        struct Lines
        {
            int first;
            int last;
        };
        // Keys are upper case; a name is looked up as it is given, without regard to case.
        struct NameHash
        {
            using is_transparent = void;
            std::size_t operator()(std::string_view name) const noexcept;
        };
        struct NameEqual
        {
            using is_transparent = void;
            bool operator()(std::string_view a, std::string_view b) const noexcept;
        };
        std::unordered_map<std::string, Lines, NameHash, NameEqual> names;
        std::vector<int> next;
        std::uint64_t changeCount = 0;
        std::string terminator;
        bool built = false;
    };

    /// PairSeparator without its trailing blanks.
    std::string NameTerminator() const;
    /// Where the name of `line` ends (the offset of the name terminator), or npos.
    std::size_t NameEnd(const std::string& line, const std::string& terminator) const;
    /// The index, rebuilt when the lines or the terminator have changed since it was built.
    const NameIndex& Index() const;
    /// Whether the index describes the lines as they are.
    bool IndexCurrent() const;
    /// The index's key for `line`: its name in upper case, empty without a terminator.
    std::string IndexKey(const std::string& line, const std::string& terminator) const;
    /// Whether FoldText gives `text` back as one line (without its trailing blanks).
    bool FoldsToOneLine(const std::string& text) const;
    /// The first line of `name`, or -1: searched line by line in a short list, looked up in
    /// the index in a long one.
    int FirstLineOf(const std::string& name) const;
    /// Up to this many lines a search line by line costs less than building the index.
    static constexpr int kLinearLookupLines = 24;
    /// Whether the name of the line at `index` is `name`, without regard to case.
    bool LineHasName(int index, std::string_view name, const std::string& terminator) const;
    /// The first line of `name` from `from` on, or -1, searched line by line.
    int LinearLineOf(std::string_view name, int from) const;

    mutable NameIndex index_;
};

/// Wraps `text` so that no line passes column `maxColumn` where it can be helped: a line is
/// broken after the last of `breakChars` that fits, by inserting `breakText` (when at least
/// two characters follow); a `breakText` already in the text breaks there. Nothing inside
/// double quotes is broken, and a line without a break character is never broken.
std::string WrapAtBreaks(const std::string& text, const std::string& breakText,
                         const std::string& breakChars, std::int32_t maxColumn);

} // namespace hostrix
