// SPDX-License-Identifier: BSD-2-Clause
#include "json.hpp"

#include <cstdlib>
#include <string>

namespace vz::grain::json {
namespace {

// Nesting deeper than this is not a profile (and would only cost stack).
constexpr int kMaxDepth = 32;

class Reader {
public:
    explicit Reader(std::string_view t) : t_(t) {}

    bool document(Value *v) {
        if (!value(v, 0)) return false;
        space();
        return pos_ == t_.size() || fail("text after the value");
    }

    std::string error;

private:
    bool fail(const std::string &what) {
        if (error.empty()) error = "at byte " + std::to_string(pos_) + ": " + what;
        return false;
    }
    void space() {
        while (pos_ < t_.size() &&
               (t_[pos_] == ' ' || t_[pos_] == '\t' || t_[pos_] == '\n' || t_[pos_] == '\r'))
            pos_++;
    }
    bool literal(std::string_view word) {
        if (t_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    bool value(Value *v, int depth) {
        if (depth > kMaxDepth) return fail("nested too deeply");
        space();
        if (pos_ >= t_.size()) return fail("a value is missing");
        const char c = t_[pos_];
        if (c == '{') return object(v, depth);
        if (c == '[') return array(v, depth);
        if (c == '"') {
            v->kind = Value::string;
            return string(&v->s);
        }
        if (literal("null")) return v->kind = Value::null, true;
        if (literal("true")) return v->kind = Value::boolean, v->b = true, true;
        if (literal("false")) return v->kind = Value::boolean, v->b = false, true;
        return number(v);
    }

    bool number(Value *v) {
        const size_t start = pos_;
        while (pos_ < t_.size() &&
               std::string_view("+-0123456789.eE").find(t_[pos_]) != std::string_view::npos)
            pos_++;
        const std::string text(t_.substr(start, pos_ - start));
        char *end = nullptr;
        v->n = text.empty() ? 0.0 : std::strtod(text.c_str(), &end);
        if (text.empty() || end != text.c_str() + text.size()) {
            pos_ = start;
            return fail("expected a value");
        }
        v->kind = Value::number;
        return true;
    }

    bool string(std::string *s) {
        pos_++; // the opening quote
        while (pos_ < t_.size() && t_[pos_] != '"') {
            char c = t_[pos_++];
            if (c == '\\') {
                if (pos_ >= t_.size()) break;
                const char e = t_[pos_++];
                const std::string_view from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
                const size_t k = from.find(e);
                if (k == std::string_view::npos) return fail("an escape this reader does not take");
                c = to[k];
            }
            s->push_back(c);
        }
        if (pos_ >= t_.size()) return fail("the string does not end");
        pos_++;
        return true;
    }

    bool array(Value *v, int depth) {
        v->kind = Value::array;
        pos_++;
        space();
        if (pos_ < t_.size() && t_[pos_] == ']') return pos_++, true;
        for (;;) {
            v->items.emplace_back();
            if (!value(&v->items.back(), depth + 1)) return false;
            space();
            if (pos_ < t_.size() && t_[pos_] == ',') {
                pos_++;
                continue;
            }
            if (pos_ < t_.size() && t_[pos_] == ']') return pos_++, true;
            return fail("expected ',' or ']'");
        }
    }

    bool object(Value *v, int depth) {
        v->kind = Value::object;
        pos_++;
        space();
        if (pos_ < t_.size() && t_[pos_] == '}') return pos_++, true;
        for (;;) {
            space();
            if (pos_ >= t_.size() || t_[pos_] != '"') return fail("expected a member name");
            std::string key;
            if (!string(&key)) return false;
            space();
            if (pos_ >= t_.size() || t_[pos_] != ':') return fail("expected ':'");
            pos_++;
            v->fields.emplace_back(std::move(key), Value{});
            if (!value(&v->fields.back().second, depth + 1)) return false;
            space();
            if (pos_ < t_.size() && t_[pos_] == ',') {
                pos_++;
                continue;
            }
            if (pos_ < t_.size() && t_[pos_] == '}') return pos_++, true;
            return fail("expected ',' or '}'");
        }
    }

    std::string_view t_;
    size_t pos_ = 0;
};

} // namespace

const Value *Value::find(std::string_view key) const {
    for (const auto &f : fields)
        if (f.first == key) return &f.second;
    return nullptr;
}

bool parse(std::string_view text, Value *out, std::string *error) {
    Reader r(text);
    Value v;
    if (!r.document(&v)) {
        if (error) *error = r.error;
        return false;
    }
    *out = std::move(v);
    return true;
}

} // namespace vz::grain::json
