#pragma once

// Members that few tree nodes use, one pointer each while unused: an image
// of a million files keeps a million nodes.

#include <memory>
#include <string>
#include <vector>

namespace orv::isodoc {

class RareText {
public:
    RareText() = default;
    RareText(const RareText& other) { *this = other; }
    RareText& operator=(const RareText& other) {
        if (this != &other) m_text = other.m_text ? std::make_unique<std::string>(*other.m_text) : nullptr;
        return *this;
    }
    RareText& operator=(std::string text) {
        if (text.empty()) m_text.reset();
        else m_text = std::make_unique<std::string>(std::move(text));
        return *this;
    }
    const std::string& str() const {
        static const std::string kEmpty;
        return m_text ? *m_text : kEmpty;
    }
    operator const std::string&() const { return str(); }
    bool empty() const { return !m_text; }
    void clear() { m_text.reset(); }
    friend bool operator==(const RareText& a, const std::string& b) { return a.str() == b; }

private:
    std::unique_ptr<std::string> m_text;
};

template <typename T>
class RareList {
public:
    RareList() = default;
    RareList(const RareList& other) { *this = other; }
    RareList& operator=(const RareList& other) {
        if (this != &other) m_items = other.m_items ? std::make_unique<std::vector<T>>(*other.m_items) : nullptr;
        return *this;
    }
    const T* begin() const { return m_items ? m_items->data() : nullptr; }
    const T* end() const { return m_items ? m_items->data() + m_items->size() : nullptr; }
    bool empty() const { return !m_items || m_items->empty(); }
    std::size_t size() const { return m_items ? m_items->size() : 0; }
    void clear() { m_items.reset(); }
    void push_back(const T& item) {
        if (!m_items) m_items = std::make_unique<std::vector<T>>();
        m_items->push_back(item);
    }

private:
    std::unique_ptr<std::vector<T>> m_items;
};

}  // namespace orv::isodoc
