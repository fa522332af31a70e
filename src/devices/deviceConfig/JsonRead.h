// Typed reads from a parsed cJSON tree, shared by the configuration node classes.
// Key lookups ignore letter case (cJSON_GetObjectItem); item types must match exactly,
// and numbers are read as cJSON's integer value (saturated to 32 bits).
#pragma once
#include <cjson/cJSON.h>
#include <cstdint>
#include <memory>
#include <string>

struct JsonTreeDeleter {
    void operator()(cJSON* item) const { cJSON_Delete(item); }
};
using JsonTree = std::unique_ptr<cJSON, JsonTreeDeleter>;

struct JsonTextDeleter {
    void operator()(char* text) const { cJSON_free(text); }
};
using JsonText = std::unique_ptr<char, JsonTextDeleter>;

inline JsonTree jsonParse(const char* text) { return JsonTree(cJSON_Parse(text)); }

// A text that must hold one JSON object; anything else gives a null tree.
inline JsonTree jsonParseObject(const char* text) {
    JsonTree tree(cJSON_Parse(text));
    if (tree && !cJSON_IsObject(tree.get())) tree.reset();
    return tree;
}

// Outcome of reading one key.
enum class JsonKey { Absent, Present, Invalid };

// A number key: Absent, Present (value written) or Invalid (present with another type).
inline JsonKey jsonReadInt(const cJSON* object, const char* key, int* value) {
    const cJSON* item = cJSON_GetObjectItem(object, key);
    if (!item) return JsonKey::Absent;
    if (!cJSON_IsNumber(item)) return JsonKey::Invalid;
    *value = item->valueint;
    return JsonKey::Present;
}

inline JsonKey jsonReadString(const cJSON* object, const char* key, std::string* value) {
    const cJSON* item = cJSON_GetObjectItem(object, key);
    if (!item) return JsonKey::Absent;
    if (!cJSON_IsString(item) || !item->valuestring) return JsonKey::Invalid;
    *value = item->valuestring;
    return JsonKey::Present;
}

// The same for required keys: true only when present with the right type.
inline bool jsonRequireInt(const cJSON* object, const char* key, int* value) {
    return jsonReadInt(object, key, value) == JsonKey::Present;
}
inline bool jsonRequireString(const cJSON* object, const char* key, std::string* value) {
    return jsonReadString(object, key, value) == JsonKey::Present;
}

// Prints an item back to formatted text (tab-indented), or null when memory runs out.
inline JsonText jsonPrint(const cJSON* item) { return JsonText(cJSON_Print(item)); }
