// Root of the configuration node classes: each node keeps the JSON text it was
// last parsed from and whether that parse succeeded.
#pragma once
#include <string>

#include "COSRet.h"

class JsonObject {
public:
    JsonObject() = default;
    virtual ~JsonObject();
    JsonObject(const JsonObject&) = delete;
    JsonObject& operator=(const JsonObject&) = delete;

    // Drops every parsed value (the root has none). The stored text stays.
    virtual void clear();
    // Parses a whole node from text; the root parses nothing ("NOT_SUPPORTED").
    virtual COSRet parseJson(const char* text);
    // The text of the last successful parse; empty while the node is not loaded.
    virtual std::string getJSON() const;

    bool isLoaded() const { return m_loaded; }

protected:
    // Called by a node at the end of a successful parse.
    void setParsed(const char* text);

    std::string m_json;
    bool m_loaded = false;
};
