#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sb {

// A pasteboard: a list of items, each mapping a type identifier ("public.utf8-plain-text",
// "com.microsoft.waveform-audio", ...) to bytes. Every change raises changeCount.
class Pasteboard {
public:
    using Bytes = std::vector<std::uint8_t>;
    using Item = std::map<std::string, Bytes>;
    static constexpr const char* kPlainTextType = "public.utf8-plain-text";

    static Pasteboard& general();
    // A named pasteboard, made on first use when create is set; nullptr otherwise.
    static Pasteboard* named(const std::string& name, bool create = true);

    const std::string& name() const { return name_; }
    const std::vector<Item>& items() const { return items_; }
    void setItems(std::vector<Item> items);
    void addItems(const std::vector<Item>& items);
    size_t numberOfItems() const { return items_.size(); }
    int changeCount() const { return changeCount_; }

    // The first item's bytes of a type.
    std::optional<Bytes> data(const std::string& type) const;
    // Replaces the contents with one item of one type.
    void setData(const Bytes& bytes, const std::string& type);
    std::vector<std::string> types() const;
    bool containsType(const std::string& type) const;
    std::optional<std::string> string() const;
    void setString(const std::string& text);
    void clear() { setItems({}); }

private:
    explicit Pasteboard(std::string name) : name_(std::move(name)) {}
    std::string name_;
    std::vector<Item> items_;
    int changeCount_ = 0;
};

}  // namespace sb
