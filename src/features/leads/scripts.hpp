#pragma once

#include "features/leads/records.hpp"
#include "shell/command_table.hpp"

namespace vantrel::features::leads {

// The call scripts of a page (list, add, change, retire) and the script of one lead (read, generate,
// assist, clear).
Result<std::vector<AppCallScript>> app_call_scripts(std::string definition_key, std::optional<bool> retired,
                                                    shell::App& app);
Result<AppCallScript> app_add_call_script(std::string definition_key, Json draft, shell::App& app);
Result<AppCallScript> app_update_call_script(std::string definition_key, int64_t script_id, Json patch,
                                             shell::App& app);
Result<Json> app_retire_call_script(std::string definition_key, int64_t script_id, shell::App& app);
Result<Json> get_lead_script(std::string id, shell::App& app);
Result<Json> generate_lead_script(std::string id, shell::App& app);
Result<Json> assist_lead_script(std::string id, std::string said, shell::App& app);
Result<Json> clear_lead_script(std::string id, shell::App& app);

}  // namespace vantrel::features::leads
