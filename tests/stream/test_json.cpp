// SPDX-License-Identifier: BSD-2-Clause
// The one JSON writer: commas placed by nesting, numbers null without a
// value, finished values nested whole, and text quoted so that it can stand
// in a page's script.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "vzjson.hpp"

namespace {

using vz::json::Writer;

TEST(Json, NestingPlacesEveryComma) {
    Writer inner;
    inner.begin_object().key("a").value(1).end_object();
    Writer w;
    w.begin_object();
    w.key("empty").begin_array().end_array();
    w.key("list").begin_array().value(1).value(true).null().begin_object().end_object().end_array();
    w.key("nested").raw(inner.text() + "\n");
    w.key("none").raw("");
    w.key("deep").begin_object().key("x").begin_array().begin_array().value(2).end_array().end_array();
    w.end_object();
    w.end_object();
    EXPECT_EQ(w.text(), "{\"empty\":[],\"list\":[1,true,null,{}],\"nested\":{\"a\":1},"
                        "\"none\":null,\"deep\":{\"x\":[[2]]}}");
}

TEST(Json, NumbersAreNullWithoutAValue) {
    Writer w;
    w.begin_array();
    w.number(2.5, 4).number(2.5, 4, false).number(NAN, 2).number(INFINITY, 2);
    w.number(0.1).number(-HUGE_VAL).value(int64_t{-9007199254740993}).value(-7);
    w.end_array();
    EXPECT_EQ(w.text(),
              "[2.5000,null,null,null,0.10000000000000001,null,-9007199254740993,-7]");
}

TEST(Json, TextIsQuotedForFilesAndScripts) {
    struct Case {
        std::string text, json;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"a \"b\" \\c", "\"a \\\"b\\\" \\\\c\""},
        {std::string("tab\tnl\n\x01\0", 9), "\"tab\\u0009nl\\u000a\\u0001\\u0000\""},
        {"line\xe2\x80\xa8para\xe2\x80\xa9", "\"line\\u2028para\\u2029\""},
        // Other characters of the same lead byte stay as they are.
        {"\xe2\x80\x94 caf\xc3\xa9", "\"\xe2\x80\x94 caf\xc3\xa9\""},
        {"\xe2\x80", "\"\xe2\x80\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(vz::json::quote(c.text), c.json);
    }
    Writer w;
    w.begin_object().key("k\"").value(static_cast<const char *>(nullptr)).end_object();
    EXPECT_EQ(w.text(), "{\"k\\\"\":null}");
}

} // namespace
