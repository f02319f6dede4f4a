/*
 * Describes to the workflow builder which steps and triggers it can offer and which settings each
 * one asks for. The wording and fields are fixed tables here; the options of the select fields
 * come mostly from the workspace's catalogue. `builder_read` picks the answer by its kind,
 * collects the needed lists into a `Choices`, and passes it down to `config_fields`, which joins
 * each table row with its options. A new select source needs a value in `Options`, a case in
 * `options_of` and a filled list in the calls that use it.
 */
#include "features/workflows/palette.hpp"

#include <array>
#include <span>

#include "features/workflows/choices.hpp"

namespace vantrel::features::workflows {
namespace {

// Where a select field's options come from.
enum class Options { none, all_actions, read_actions, presets, events, scope };

// One setting of a step or trigger. A step's `key` must not be "id" or "kind", which
// `workflow_step_from_node` overwrites, and a trigger's must not be "type", which
// `platform_trigger` removes.
struct FieldSpec {
  const char* key;
  const char* label;
  const char* type;  // "text", "number", "json" or "select"
  bool required;
  Options options = Options::none;
};

struct NodeSpec {
  // Comes back from the builder as the node's type and is sent as the step's `kind`.
  const char* type;
  const char* name;
  const char* category;
  const char* description;
  // A view, not a copy: the rows point at the constant arrays below, which last as long as the
  // program.
  std::span<const FieldSpec> fields;
};

struct TriggerSpec {
  const char* group;
  const char* type;
  const char* name;
  const char* description;
  std::span<const FieldSpec> fields;
  // Adds a `default_config` to the palette item, so that the builder has starting values for this
  // trigger.
  bool status_change_defaults;
};

constexpr FieldSpec kActionFields[] = {
    {"action", "Action", "select", true, Options::all_actions},
    {"preset", "Preset", "select", false, Options::presets},
    {"with", "Input", "json", false},
    {"save", "Save the answer as", "text", false},
};
// Offers the GET actions alone, in line with the step's promise to change nothing, and has no
// preset field.
constexpr FieldSpec kReadFields[] = {
    {"action", "Read", "select", true, Options::read_actions},
    {"with", "Input", "json", false},
    {"save", "Save the answer as", "text", false},
};
constexpr FieldSpec kConditionFields[] = {
    {"when", "When", "text", true},
    {"else", "Otherwise jump to", "text", false},
};
constexpr FieldSpec kEachFields[] = {
    {"each", "Over", "text", true},
    {"as", "Call each one", "text", true},
};
constexpr FieldSpec kWaitFields[] = {{"minutes", "Minutes", "number", true}};
constexpr FieldSpec kReviewFields[] = {{"review", "The question", "json", true}};
constexpr FieldSpec kStopFields[] = {{"reason", "Why", "text", false}};

constexpr NodeSpec kNodeTypes[] = {
    {"action", "Do something", "action",
     "Call one of the workspace's own actions — the same door a person's click goes through.", kActionFields},
    {"read", "Look something up", "action",
     "The same machinery as an action, with a promise the run changes nothing — reads are GETs only.",
     kReadFields},
    {"condition", "Only if…", "logic",
     "Carry on when the expression is true; jump to another step, or stop, when it is not.",
     kConditionFields},
    {"each", "For each…", "logic",
     "Run the steps inside once per item. One level deep: a loop inside a loop is refused.", kEachFields},
    {"wait", "Wait", "logic",
     "Hold the run for a while. Nothing is held open — the run sleeps and picks itself up.", kWaitFields},
    {"review", "Ask a person", "logic",
     "Stop until somebody approves or rejects. The answer lands in the review queue.", kReviewFields},
    {"stop", "Stop", "logic", "End the run here, having done what it did, and say why.", kStopFields},
};

constexpr FieldSpec kStatusChangeFields[] = {
    {"event", "Event", "select", true, Options::events},
    {"when", "Only when", "text", true},
    {"definitions", "On these boards", "json", true},
};
// Same keys as the status change fields, but only the event is required; there the condition and
// the boards are required too.
constexpr FieldSpec kOtherEventFields[] = {
    {"event", "Event", "select", true, Options::events},
    {"when", "Only when", "text", false},
    {"definitions", "On these pages", "json", false},
};
constexpr FieldSpec kScheduleFields[] = {
    {"everyHours", "Every (hours)", "number", false},
    {"at", "At (HH:MM)", "text", false},
    {"timeZone", "Timezone (IANA; default UTC)", "text", false},
    {"dayOfMonth", "Day of month (optional, 1–31)", "number", false},
    {"scope", "Run for", "select", false, Options::scope},
};

// The first two rows share the type "event", so the type alone does not tell them apart; their
// group, name and fields do. The manual trigger has no fields and gets an empty `config_fields`
// list.
constexpr TriggerSpec kTriggers[] = {
    {"On a board", "event", "When a status changes",
     "Start only when a selected board column changes to a chosen status.", kStatusChangeFields, true},
    {"Other events", "event", "When something happens", "Start when another workspace event occurs.",
     kOtherEventFields, false},
    {"On a schedule", "schedule", "On a schedule",
     "Every so many hours, daily at a chosen time, or monthly on a chosen day. Set an IANA timezone; blank "
     "means "
     "UTC. Days past the end of a month run on its last day.",
     kScheduleFields, false},
    {"By hand",
     "manual",
     "By hand",
     "Nothing starts this on its own — somebody sets it off on one record.",
     {},
     false},
};

// The choice lists of one call, read from the catalogue once.
struct Choices {
  // `builder_read` fills these members by position, so their order here matters to it.
  Json all_actions;
  Json read_actions;
  Json presets;
  Json events;
};

Json scope_options() {
  return Json::array({Json{{"label", "Once per schedule"}, {"value", "once"}},
                      Json{{"label", "Every enrolled merchant bank (monthly, paced)"},
                           {"value", "enrolled_merchant_banks"}}});
}

Json options_of(Options source, const Choices& choices) {
  switch (source) {
    case Options::all_actions:
      return choices.all_actions;
    case Options::read_actions:
      return choices.read_actions;
    case Options::presets:
      return choices.presets;
    case Options::events:
      return choices.events;
    case Options::scope:
      return scope_options();
    case Options::none:
      break;
  }
  // Reached for a field without a source. No select in the tables is left without one, but a new
  // one would get an empty picker rather than a missing member.
  return Json::array();
}

Json config_fields(std::span<const FieldSpec> fields, const Choices& choices) {
  Json out = Json::array();
  for (const FieldSpec& f : fields) {
    Json field = {{"key", f.key}, {"label", f.label}, {"type", f.type}, {"required", f.required}};
    // Compares the text, not the pointers. Fields of other types get no `options` member at all.
    if (std::string_view(f.type) == "select") field["options"] = options_of(f.options, choices);
    out.push_back(std::move(field));
  }
  return out;
}

Json trigger_groups(const Choices& choices) {
  Json groups = Json::array();
  for (const TriggerSpec& t : kTriggers) {
    Json item = {{"type", t.type},
                 {"name", t.name},
                 {"description", t.description},
                 {"category", "trigger"},
                 {"config_fields", config_fields(t.fields, choices)}};
    if (t.status_change_defaults) {
      // The event is chosen in advance, while the boards and the condition start out blank for the
      // person to fill in.
      item["default_config"] = {{"event", "record.updated"}, {"definitions", Json::array()}, {"when", ""}};
    }
    // Each trigger becomes a group of its own with one item; rows with the same group name would
    // not be merged.
    groups.push_back({{"name", t.group}, {"items", Json::array({std::move(item)})}});
  }
  return groups;
}

Json node_types(const Choices& choices) {
  // Every step type gets this same single outgoing handle; its id "output" matches the
  // `source_handle` that `graph_from_definition` writes on edges.
  const Json handles = Json::array({Json{{"id", "output"}, {"label", "Then"}, {"type", "source"}}});
  Json out = Json::array();
  for (const NodeSpec& n : kNodeTypes) {
    out.push_back({{"type", n.type},
                   {"name", n.name},
                   {"description", n.description},
                   {"category", n.category},
                   {"config_fields", config_fields(n.fields, choices)},
                   {"handles", handles}});
  }
  return out;
}

constexpr std::array<std::string_view, 5> kCrmBuilderReads = {"zub_schemas", "zub_lookups", "zub_entities",
                                                              "type_compatibility", "tenant_capabilities"};

}  // namespace

Json catalogue_choices(const Json& catalogue, std::string_view member, bool reads_only) {
  // A catalogue that is not an object, or lacks the member, gives an empty list, so the palette is
  // still built and only its pickers are empty.
  if (!catalogue.is_object()) return Json::array();
  auto it = catalogue.find(member);
  if (it == catalogue.end()) return Json::array();
  return read_action_choices(*it, reads_only);
}

Json trigger_palette(const Json& catalogue) {
  Choices choices;
  // Only the events are filled in, since the trigger tables draw on events and the fixed scope
  // options. The other lists stay null, so a trigger field that uses actions or presets needs its
  // list set here first.
  choices.events = catalogue_choices(catalogue, "events", false);
  return trigger_groups(choices);
}

Result<Json> builder_read(std::string_view kind, const Json& catalogue) {
  if (kind == "node_types") {
    // The action list is read twice, once whole for "Do something" and once with GET entries only
    // for "Look something up". The last list, the events, is left empty because no step field uses
    // it.
    const Choices choices{catalogue_choices(catalogue, "actions", false),
                          catalogue_choices(catalogue, "actions", true),
                          catalogue_choices(catalogue, "presets", false), Json::array()};
    return Json{{"node_types", node_types(choices)}};
  }
  if (kind == "builder_config") return Json{{"trigger_palette", trigger_palette(catalogue)}};
  // These names fail like any unknown kind, but with a message that tells the caller which
  // vocabulary was mixed up.
  for (std::string_view crm : kCrmBuilderReads) {
    if (kind == crm) {
      return fail(
          "That is CRM builder vocabulary. This workspace's builder reads its steps and triggers from the "
          "workflow "
          "catalogue.");
    }
  }
  return fail("That is not a builder read this workspace has.");
}

}  // namespace vantrel::features::workflows
