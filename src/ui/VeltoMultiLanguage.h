#pragma once

// A parsed language file: window sections that set the properties of
// controls by name, and the numbered message table "Strings". Free of Qt so
// that the fuzz target can drive it; the windows reach it through
// LanguageTarget.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orv::ui {

// A property value: text, 32-bit integer or floating point.
using LanguageValue = std::variant<std::string, std::int32_t, double>;

// What a section is applied to: a window, a control, or a list's columns.
class LanguageTarget {
public:
    virtual ~LanguageTarget() = default;
    // Sets the property `name`; a property the target lacks is skipped.
    virtual void SetProperty(const std::string& name, const LanguageValue& value) = 0;
    // The component named `name` that this target owns, or null.
    virtual std::unique_ptr<LanguageTarget> Child(const std::string& name) = 0;
    // The object-valued property `name` (the collections "Columns" and
    // "Items"), or null.
    virtual std::unique_ptr<LanguageTarget> ObjectProperty(const std::string& name) = 0;
    // A collection's item count; -1 when this target is not a collection.
    virtual int ItemCount() const { return -1; }
    virtual std::unique_ptr<LanguageTarget> Item(int /*index*/) { return nullptr; }
};

enum class EntryKind { Property = 0, Object = 1 };

class VeltoMultiEntry {
public:
    VeltoMultiEntry(std::string name, EntryKind kind) : m_name(std::move(name)), m_kind(kind) {}
    virtual ~VeltoMultiEntry() = default;
    const std::string& Name() const { return m_name; }
    EntryKind Kind() const { return m_kind; }
    virtual void ApplyTo(LanguageTarget& target) const = 0;

private:
    std::string m_name;
    EntryKind m_kind;
};

class VeltoMultiProperty : public VeltoMultiEntry {
public:
    VeltoMultiProperty(std::string name, LanguageValue value)
        : VeltoMultiEntry(std::move(name), EntryKind::Property), m_value(std::move(value)) {}
    const LanguageValue& Value() const { return m_value; }
    void SetValue(LanguageValue value) { m_value = std::move(value); }
    void ApplyTo(LanguageTarget& target) const override { target.SetProperty(Name(), m_value); }

private:
    LanguageValue m_value;
};

class VeltoMultiObj : public VeltoMultiEntry {
public:
    explicit VeltoMultiObj(std::string name) : VeltoMultiEntry(std::move(name), EntryKind::Object) {}
    const std::vector<std::unique_ptr<VeltoMultiEntry>>& Children() const { return m_children; }
    VeltoMultiEntry* Find(std::string_view name) const;
    const VeltoMultiObj* FindObject(std::string_view name) const;
    const VeltoMultiProperty* FindProperty(std::string_view name) const;
    VeltoMultiEntry* Append(std::unique_ptr<VeltoMultiEntry> entry);
    void Clear() { m_children.clear(); }
    void ApplyTo(LanguageTarget& target) const override;

protected:
    // Applies one child entry to `target` (a property sets itself; an
    // object looks for the component or object property of its name).
    static void ApplyChild(const VeltoMultiEntry& child, LanguageTarget& target);

private:
    std::vector<std::unique_ptr<VeltoMultiEntry>> m_children;
};

// "Columns" (a list's columns) and "Items" (a choice box's rows): children
// named by decimal index address the collection's members.
class VeltoMultiColumns : public VeltoMultiObj {
public:
    explicit VeltoMultiColumns(std::string name) : VeltoMultiObj(std::move(name)) {}
    void ApplyTo(LanguageTarget& target) const override;
};

class VeltoMultiLanguage {
public:
    enum class ErrorKind { None = 0, LineTooLong = 1, Syntax = 2 };
    static constexpr std::size_t kMaxLineLength = 4096;
    // Objects nest at most this deep; deeper is a syntax error, since the
    // tree is applied and freed recursively.
    static constexpr std::size_t kMaxDepth = 256;

    VeltoMultiLanguage();
    // Parses a whole file (8-bit/UTF-8, or UTF-16LE after FF FE). On failure
    // the tree is empty and Error()/Line() tell why and where.
    bool Load(std::string_view bytes);
    void Clear();
    bool Loaded() const { return m_loaded; }
    ErrorKind Error() const { return m_error; }
    int Line() const { return m_line; }

    // The message `key` ("80") of the "Strings" table, else `fallback`.
    std::string GetText(std::string_view key, std::string_view fallback = {}) const;
    // The message table by number, for the engine's message lookup.
    std::map<int, std::string> Messages() const;
    // Applies the top-level object `windowName`; false when it has none.
    bool ApplyToWindow(std::string_view windowName, LanguageTarget& window) const;
    const VeltoMultiObj& Root() const { return *m_root; }
    const VeltoMultiObj* Strings() const { return m_strings; }

private:
    bool parseLine(std::string_view line, std::vector<VeltoMultiObj*>& stack);
    std::unique_ptr<VeltoMultiObj> m_root;
    const VeltoMultiObj* m_strings = nullptr;
    ErrorKind m_error = ErrorKind::None;
    int m_line = 1;
    bool m_loaded = false;
};

// UTF-16LE bytes (after the FF FE mark) as UTF-8; bad surrogates become U+FFFD.
std::string Utf16LeToUtf8(std::string_view bytes);

}  // namespace orv::ui
