/*
 * Walks documents of the JSON library through the writer and compares the text with the library's
 * own dump, which thus serves as the reference for layout, escapes and number format.
 */
#include "cli/output/json_writer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// Writes `v` through the writer, as a renderer does.
void write(cli::JsonWriter& w, const json& v) {
  switch (v.type()) {
    case json::value_t::object:
      w.begin_object();
      // The library's default objects iterate in sorted key order, the same order in which its
      // dump prints them.
      for (const auto& [k, x] : v.items()) {
        w.key(k);
        write(w, x);
      }
      w.end_object();
      return;
    case json::value_t::array:
      w.begin_array();
      for (const auto& x : v) write(w, x);
      w.end_array();
      return;
    case json::value_t::string: return w.string(v.get_ref<const std::string&>());
    case json::value_t::boolean: return w.boolean(v.get<bool>());
    case json::value_t::number_unsigned: return w.number(v.get<std::uint64_t>());
    case json::value_t::number_float: return w.number(v.get<double>());
    // Negative integers have a type of their own in the library and would be written as null here;
    // the documents below hold none.
    default: return w.null();
  }
}

// Whatever the nesting, empty containers and odd texts included, the text
// is the library's own two-space dump of the same document.
TEST(JsonWriter, LaysOutTextAsTheLibrarysDump) {
  std::vector<json> docs;
  for (const char* text : {"{}", "[]", "null", R"({"a":{},"b":[],"c":[{}],"d":[[],[1,2]],"e":{"f":{"g":null}}})",
                           R"([true,false,0,18446744073709551615,0.5,1.0,0.30000000000000004,"x"])",
                           R"({"findings":[{"k":[{"a":1}]},{"k":[]}],"schema_version":2,"vrel":"v"})"})
    docs.push_back(json::parse(text));
  // Built in code because the parser refuses the invalid UTF-8 in "bad". The same bytes make a
  // dump throw unless it is given the replace handler.
  docs.push_back(json{{"controls", "a\tb\nc\x01\"\\"}, {"bad", "x\xff\xfey"}, {"bidi", "\u202e"}});
  for (const json& doc : docs) {
    SCOPED_TRACE(doc.dump(-1, ' ', false, json::error_handler_t::replace));
    std::string out;
    cli::JsonWriter w(out);
    write(w, doc);
    EXPECT_EQ(out, doc.dump(2, ' ', false, json::error_handler_t::replace));
  }
}

}  // namespace
