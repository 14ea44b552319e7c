// SPDX-License-Identifier: BSD-2-Clause
#include "json.hpp"

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vz::grain::json {
namespace {

// Nesting deeper than this is not a profile.
constexpr int kMaxDepth = 32;

// Builds a Value from nlohmann's reading events. Members keep their order,
// repeated names included (Value::find takes the first).
class Builder final : public nlohmann::json::json_sax_t {
public:
    explicit Builder(Value *root) : root_(root) {}

    bool null() override { return leaf(Value{}); }
    bool boolean(bool b) override {
        Value v;
        v.kind = Value::boolean;
        v.b = b;
        return leaf(std::move(v));
    }
    bool number_integer(number_integer_t n) override { return number(static_cast<double>(n)); }
    bool number_unsigned(number_unsigned_t n) override { return number(static_cast<double>(n)); }
    bool number_float(number_float_t n, const string_t &) override { return number(n); }
    bool string(string_t &s) override {
        Value v;
        v.kind = Value::string;
        v.s = std::move(s);
        return leaf(std::move(v));
    }
    bool binary(binary_t &) override { return refuse("binary data"); }

    bool start_object(std::size_t) override { return open(Value::object); }
    bool key(string_t &k) override {
        stack_.back()->fields.emplace_back(std::move(k), Value{});
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Value::array); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t at, const std::string &,
                     const nlohmann::json::exception &e) override {
        // nlohmann's text is "[json.exception.parse_error.N] parse error at
        // line L, column C: what"; the byte replaces line and column.
        std::string what = e.what();
        const size_t colon = what.find(": ");
        if (colon != std::string::npos) what = what.substr(colon + 2);
        // nlohmann counts the bytes read, the fault's one included.
        return fail(at > 0 ? at - 1 : 0, what);
    }

    std::string error;

private:
    bool fail(size_t at, const std::string &what) {
        if (error.empty()) error = "at byte " + std::to_string(at) + ": " + what;
        return false;
    }
    // A refusal of the builder's own: nlohmann tells no byte here.
    bool refuse(const std::string &what) {
        if (error.empty()) error = what;
        return false;
    }
    bool too_deep() const { return stack_.size() > static_cast<size_t>(kMaxDepth); }

    // Where the next value goes: the root, the array's next item or the
    // member whose name came last.
    Value *slot() {
        if (stack_.empty()) return root_;
        Value *parent = stack_.back();
        if (parent->kind == Value::array) return &parent->items.emplace_back();
        return &parent->fields.back().second;
    }
    bool leaf(Value v) {
        if (too_deep()) return refuse("nested too deeply");
        *slot() = std::move(v);
        return true;
    }
    bool number(double n) {
        Value v;
        v.kind = Value::number;
        v.n = n;
        return leaf(std::move(v));
    }
    bool open(Value::Kind kind) {
        if (too_deep()) return refuse("nested too deeply");
        Value *v = slot();
        v->kind = kind;
        stack_.push_back(v);
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    Value *root_;
    // The open arrays and objects, innermost last. Their items and fields
    // grow only at the innermost one, so the pointers stay valid.
    std::vector<Value *> stack_;
};

} // namespace

const Value *Value::find(std::string_view key) const {
    // The first match wins, so of two members with the same name the later one is ignored.
    for (const auto &f : fields)
        if (f.first == key) return &f.second;
    return nullptr;
}

bool parse(std::string_view text, Value *out, std::string *error) {
    Value v;
    Builder b(&v);
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &b)) {
        if (error) *error = b.error.empty() ? "not JSON" : b.error;
        return false;
    }
    *out = std::move(v);
    return true;
}

} // namespace vz::grain::json
