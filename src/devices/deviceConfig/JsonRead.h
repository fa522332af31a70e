// Typed reads from a parsed cJSON tree, shared by the configuration node classes.
// Key lookups ignore letter case (cJSON_GetObjectItem); item types must match exactly.
// A number must be a whole number within its key's range (at least the 32-bit one):
// a value outside it is refused like a wrong type, never clamped. Every refusal is
// logged with the key's name.
#pragma once
#include <cjson/cJSON.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "DeviceLog.h"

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

// The whole numbers a number key accepts.
struct JsonRange {
    int32_t min;
    int32_t max;
};
constexpr JsonRange kJsonInt32 = {INT32_MIN, INT32_MAX};
// Counts, ids and type numbers: never negative.
constexpr JsonRange kJsonNonNegative = {0, INT32_MAX};

// Whether a number item holds a whole number within the range; the key is logged
// when it does not.
inline bool jsonNumberInRange(const cJSON* item, const char* key, JsonRange range) {
    const double v = item->valuedouble;
    if (std::isfinite(v) && v == std::floor(v) && v >= range.min && v <= range.max) return true;
    TVBIO_LOG("configuration key \"%s\": %.17g is not a whole number from %d to %d", key, v,
              static_cast<int>(range.min), static_cast<int>(range.max));
    return false;
}

// A number key: Absent, Present (value written) or Invalid (present with another type,
// or a number outside the range).
inline JsonKey jsonReadInt(const cJSON* object, const char* key, int* value, JsonRange range = kJsonInt32) {
    const cJSON* item = cJSON_GetObjectItem(object, key);
    if (!item) return JsonKey::Absent;
    if (!cJSON_IsNumber(item)) {
        TVBIO_LOG("configuration key \"%s\" must be a number", key);
        return JsonKey::Invalid;
    }
    if (!jsonNumberInRange(item, key, range)) return JsonKey::Invalid;
    *value = item->valueint;
    return JsonKey::Present;
}

inline JsonKey jsonReadString(const cJSON* object, const char* key, std::string* value) {
    const cJSON* item = cJSON_GetObjectItem(object, key);
    if (!item) return JsonKey::Absent;
    if (!cJSON_IsString(item) || !item->valuestring) {
        TVBIO_LOG("configuration key \"%s\" must be a text", key);
        return JsonKey::Invalid;
    }
    *value = item->valuestring;
    return JsonKey::Present;
}

// The same for required keys: true only when present with the right type.
inline bool jsonRequireInt(const cJSON* object, const char* key, int* value, JsonRange range = kJsonInt32) {
    const JsonKey got = jsonReadInt(object, key, value, range);
    if (got == JsonKey::Absent) TVBIO_LOG("configuration key \"%s\" missing", key);
    return got == JsonKey::Present;
}
inline bool jsonRequireString(const cJSON* object, const char* key, std::string* value) {
    const JsonKey got = jsonReadString(object, key, value);
    if (got == JsonKey::Absent) TVBIO_LOG("configuration key \"%s\" missing", key);
    return got == JsonKey::Present;
}

// Prints an item back to formatted text (tab-indented), or null when memory runs out.
inline JsonText jsonPrint(const cJSON* item) { return JsonText(cJSON_Print(item)); }
