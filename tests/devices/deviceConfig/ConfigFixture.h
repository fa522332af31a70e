// A complete configuration as the driver ships it, as a cJSON tree that a test can
// change before it is written to a private configuration file.
#pragma once
#include <cjson/cJSON.h>
#include <functional>
#include <string>

#include "TestSupport.h"

// Supplies one valid configuration text and a way to derive variants of it. configText parses the
// base text afresh on each call, lets the caller's edit change the tree, prints the tree and frees
// it, so one test's edit cannot reach another's.
inline const char* baseConfigText() {
    return R"({
	"hw_type":	"usb",
	"usb_id_table":	[{"vid": "2f0a", "pid": "0201", "description": "Vesgor fingerprint module"},
	                 {"vid": "10C4", "pid": "ea60", "description": "Serial bridge"}],
	"driver_config":	{"device_name": "vesgor", "full_name": "Tovendral Vesgor", "biotype": 0,
	                 "stotype": 0, "eigtype": 0, "vertype": 0, "idtype": 0, "bustype": 260},
	"support_pids":	[513, 514],
	"support_cos_types":	[{"cos_type": 113, "sn_binding": 1, "max_user_record_count": 10,
	                      "max_total_record_count": 0, "update_firmware_valid": 1, "loader_cos_type": 114}],
	"operation_logs":	[{"device_sn": "00", "operation": "calibrate", "timestamp": "2026-01-01 00:00:00:000"}],
	"uart_baudrate":	57600,
	"uart_paths":	["/dev/ttyS1", "/dev/ttyUSB0"]
})";
}

using ConfigEdit = std::function<void(cJSON* root)>;

// A null edit is skipped. The result is then still cJSON's own print of the base text, not its
// literal bytes, so it can be compared with a file that cJSON printed.
inline std::string configText(const ConfigEdit& edit) {
    cJSON* root = cJSON_Parse(baseConfigText());
    if (edit) edit(root);
    char* printed = cJSON_Print(root);
    std::string text = printed;
    cJSON_free(printed);
    cJSON_Delete(root);
    return text;
}

inline cJSON* firstCosType(cJSON* root) {
    return cJSON_GetArrayItem(cJSON_GetObjectItem(root, "support_cos_types"), 0);
}

// Replacing and adding both hand value over to the tree, so the caller must not delete it.
inline void setItem(cJSON* object, const char* key, cJSON* value) {
    if (cJSON_GetObjectItem(object, key)) cJSON_ReplaceItemInObject(object, key, value);
    else cJSON_AddItemToObject(object, key, value);
}
