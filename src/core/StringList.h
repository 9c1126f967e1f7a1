/// @file
/// The ordered string list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hostrix {

/// Root of the objects that can be attached to the lines of a TStringList.
class TObject
{
public:
    virtual ~TObject() = default;
};

/// An ordered, never sorted list of byte-string lines, each with an optional attached object.
/// Indexes are 0-based; an index outside the list raises EIdException "Index out of range.".
///
/// Attached objects are not owned unless OwnsObjects is set: then the list deletes the object
/// of a line when the line is deleted, when Objects are replaced through PutObject, when the
/// list is cleared and when it is destroyed. The list is not copyable; Assign copies lines.
class TStringList : public TObject
{
public:
    TStringList() = default;
    explicit TStringList(bool ownsObjects) : ownsObjects_(ownsObjects) {}
    ~TStringList() override;

    TStringList(const TStringList&) = delete;
    TStringList& operator=(const TStringList&) = delete;

    int Count() const { return static_cast<int>(items_.size()); }
    const std::string& Get(int index) const;
    const std::string& operator[](int index) const { return Get(index); }
    /// Replaces the text of a line; its object stays.
    void Put(int index, std::string line);
    TObject* Objects(int index) const;
    void PutObject(int index, TObject* object);

    /// Appends a line and gives its index.
    int Add(std::string line);
    int AddObject(std::string line, TObject* object);
    /// Inserts before `index`; `index` may be Count(), which appends.
    void Insert(int index, std::string line);
    void InsertObject(int index, std::string line, TObject* object);
    void Delete(int index);
    void Clear();
    /// Replaces the lines with copies of the other list's lines. Their objects are copied as
    /// well, unless this list owns its objects (then the new lines carry none).
    void Assign(const TStringList& source);

    /// Index of the first line equal to `text` (see CaseSensitive), -1 when there is none.
    int IndexOf(const std::string& text) const;

    /// Name and value of "name=value" lines. The name of a line without "=" is empty.
    std::string Names(int index) const;
    std::string ValueFromIndex(int index) const;
    /// Index of the first line with "=" whose name equals `name` (see CaseSensitive), or -1.
    int IndexOfName(const std::string& name) const;
    /// The text after "=" of the first line of that name; empty when there is none.
    std::string Values(const std::string& name) const;

    /// Every line followed by CR LF.
    std::string Text() const;
    /// Clears the list and takes the lines of `text`: a line ends at CR LF, at CR alone, at LF
    /// alone, or at a NUL byte, which also ends the whole text. A final line without an end
    /// counts; a text ending in a line end gives no empty line after it.
    void SetText(const std::string& text);

    /// Clears the list and takes the items of a comma text: blanks (codes 1 to 32) before and
    /// after an item are skipped; an item is a text in double quotes (two double quotes in a
    /// row stand for one; an unclosed one runs to the end) or a run of characters above code
    /// 32 other than ","; a "," after an item is skipped with the blanks after it, and a "," as
    /// the very last character adds an empty item. A NUL byte ends the text.
    void SetCommaText(const std::string& text);

    /// Whether IndexOf and IndexOfName compare exactly (true) or ASCII case-insensitively
    /// (false, the default).
    bool CaseSensitive() const { return caseSensitive_; }
    void SetCaseSensitive(bool value) { caseSensitive_ = value; }

    /// Grows with every change of the lines (not of their objects), so that a derived list
    /// can tell whether something it computed from the lines is still current.
    std::uint64_t ChangeCount() const { return changeCount_; }

    bool OwnsObjects() const { return ownsObjects_; }
    void SetOwnsObjects(bool value) { ownsObjects_ = value; }

private:
    struct Item
    {
        std::string line;
        TObject* object = nullptr;
    };

    void CheckIndex(int index) const;
    bool Equal(const std::string& a, const std::string& b) const;
    void Release(TObject* object);

    std::vector<Item> items_;
    bool caseSensitive_ = false;
    bool ownsObjects_ = false;
    std::uint64_t changeCount_ = 0;
};

} // namespace hostrix
