/*
 * Keeps a node's source text and hands it out only while the loaded flag is set.
 */
#include "JsonObject.h"

JsonObject::~JsonObject() = default;

void JsonObject::clear() {}

COSRet JsonObject::parseJson(const char*) { return COSRET_NOT_SUPPORTED; }

std::string JsonObject::getJSON() const { return m_loaded ? m_json : std::string(); }

void JsonObject::setParsed(const char* text) {
    m_json = text;
    m_loaded = true;
}
