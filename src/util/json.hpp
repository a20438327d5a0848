// JSON text for replies and realtime messages: the one writer that keeps <, >, & and the
// line separators U+2028/U+2029 escaped, so JSON can never be read as markup or script.
#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace nuvra {

using Json = nlohmann::ordered_json;

// Compact JSON with <, >, & written as \u003c, \u003e, \u0026 and U+2028/U+2029 escaped.
// Invalid UTF-8 in strings is replaced rather than thrown on.
std::string dumpJson(const Json& value);

// Parses text leniently: a value that is not valid JSON comes back as discarded.
Json parseJson(std::string_view text);

// Lenient readers for incoming objects: a missing or wrong-typed member is "", 0 or false.
std::string getStr(const Json& obj, const char* key);
double getNum(const Json& obj, const char* key);
int64_t getInt(const Json& obj, const char* key);
bool getBool(const Json& obj, const char* key);

}  // namespace nuvra
