#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "features/workflows/commands.hpp"
#include "support/feature_test.hpp"
#include "test_paths.hpp"

namespace vantrel::features::workflows {
namespace {

using vantrel::testing::parsed;
using vantrel::testing::sentence;

class Workflows : public vantrel::testing::FeatureTest<register_commands> {};

TEST_F(Workflows, OpeningAWorkflowGivesTheBuildersGraph) {
  fake.on("GET", "/v1/workflows/12")
      .reply(
          200,
          R"({"data":{"workflow":{"id":12,"name":"W","status":"published","version":3,"definition":)"
          R"({"trigger":{"kind":"event","event":"deal.created"},"steps":[{"id":"a","kind":"action","action":"x"}]}},)"
          R"("problems":null}})");
  EXPECT_EQ(
      call("get_workflow", R"({"id":"0012"})").json,
      R"({"description":"","edges":[{"id":"e-__trigger__-a","source":"__trigger__","source_handle":"output",)"
      R"("target":"a"}],"is_active":true,"is_draft":false,"key":"","name":"W","nodes":[{"config":{"action":"x"},)"
      R"("id":"a","name":"a","type":"action"}],"problems":null,"status":"published","trigger":{"event":)"
      R"("deal.created","kind":"event","type":"deal.created"},"updated_at":"","version":"3","workflow_id":"12"})");

  // `data` itself when it holds no `workflow`; a published definition in graph form.
  fake.on("GET", "/v1/workflows/12")
      .reply(200, R"({"data":{"id":12,"publishedDefinition":{"trigger":{"kind":"manual"},"steps":[]}}})");
  const Json opened = parsed(call("get_workflow", R"({"id":"+12"})").json);
  EXPECT_EQ(opened.at("workflow_id"), "12");
  EXPECT_FALSE(opened.contains("problems"));
  EXPECT_EQ(opened.at("published_definition"),
            parsed(R"({"edges":[],"nodes":[],"trigger":{"kind":"manual","type":"manual"}})"));

  for (const char* body : {R"({"data":{"workflow":null}})", R"({"data":{"workflow":{"id":"12"}}})", "7"}) {
    fake.on("GET", "/v1/workflows/12").reply(200, body);
    const auto refused = call("get_workflow", R"({"id":"12"})");
    EXPECT_EQ(refused.json.rfind(R"("the workflows service answered a shape this app does not know: )", 0),
              0u)
        << body << " " << refused.json;
  }
}

TEST_F(Workflows, IdsAreCheckedBeforeAnythingIsSent) {
  const char* ids[] = {" 12", "12 ", "0", "-1", "1e3", "", "9223372036854775808", "a/b", ".."};
  const char* commands[] = {"get_workflow", "delete_workflow", "publish_workflow"};
  for (const char* command : commands) {
    for (const char* id : ids) {
      const Json payload = {{"id", id}};
      EXPECT_EQ(call(command, json::write(payload)).json,
                sentence("That workflow id is not one this workspace issued."))
          << command << " " << id;
    }
  }
  EXPECT_EQ(call("update_workflow", R"({"id":"x","patch":{}})").json,
            sentence("That workflow id is not one this workspace issued."));
  for (const char* command : {"app_workflow_run", "cancel_workflow_run"}) {
    EXPECT_EQ(call(command, R"({"id":"0"})").json, sentence("That run id is not one this workspace issued."));
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Workflows, CreatingSendsTheKeyAndTheDefinition) {
  fake.on("POST", "/v1/workflows").reply(200, R"({"data":{"workflow":{"id":1}}})");
  EXPECT_TRUE(
      call(
          "create_workflow",
          R"({"input":{"name":"  Lead follow-up ","trigger":{"type":"deal.created"},"nodes":[)"
          R"({"id":"b","type":"wait","config":{"minutes":5}},{"id":"a","type":"action","config":{"action":"x","id":"zz"}}],)"
          R"("edges":[{"source":"__trigger__","target":"a"},{"source":"a","target":"b"}]}})")
          .ok);
  EXPECT_EQ(
      only_request().body,
      R"({"definition":{"steps":[{"action":"x","id":"a","kind":"action"},{"id":"b","kind":"wait","minutes":5}],)"
      R"("trigger":{"event":"deal.created","kind":"event"}},"description":"","key":"lead-follow-up",)"
      R"("name":"  Lead follow-up "})");

  fake.clear_requests();
  EXPECT_TRUE(call("create_workflow", R"({"input":{"name":"!!","description":7}})").ok);
  EXPECT_EQ(only_request().body,
            R"({"definition":{"steps":[],"trigger":{}},"description":"","key":"workflow","name":"!!"})");

  fake.clear_requests();
  for (const char* input : {R"({"name":"   "})", R"({"name":5})", "null"}) {
    EXPECT_EQ(call("create_workflow", std::string(R"({"input":)") + input + "}").json,
              sentence("A workflow needs a name."));
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Workflows, UpdatingSendsOnlyWhatChanged) {
  EXPECT_EQ(call("update_workflow", R"({"id":"7","patch":{"foo":1}})").json, sentence("Nothing to change."));
  EXPECT_TRUE(fake.requests().empty());
  fake.on("PATCH", "/v1/workflows/7").reply(200, R"({"data":{"id":7}})");
  EXPECT_TRUE(call("update_workflow", R"({"id":"7","patch":{"name":null}})").ok);
  EXPECT_EQ(only_request().body, R"({"name":null})");
}

TEST_F(Workflows, ValidatingMapsTheProblems) {
  fake.on("POST", "/v1/workflows/validate")
      .reply(200, R"({"data":{"problems":[{"code":"c","message":"m","step":5}]}})");
  EXPECT_EQ(call("validate_workflow", R"({"input":{"name":"n"}})").json,
            R"({"errors":[{"code":"c","message":"m","node_id":"","severity":"error"}],"valid":false})");
  EXPECT_EQ(only_request().body, R"({"definition":{"steps":[],"trigger":{}}})");
  for (const char* answer : {R"({"data":{}})", R"({"data":{"problems":null}})", "[]", ""}) {
    fake.on("POST", "/v1/workflows/validate").reply(200, answer);
    EXPECT_EQ(call("validate_workflow", R"({"input":null})").json, R"({"errors":[],"valid":true})") << answer;
  }
}

TEST_F(Workflows, RunsDeletesAndCancels) {
  EXPECT_EQ(call("execute_workflow", R"({"id":"abc","rowId":"5"})").json,
            sentence("A run on one record needs the board that record is on."));
  EXPECT_TRUE(fake.requests().empty());

  fake.on("POST", "/v1/workflows/7/run").reply(200, R"({"data":{"runId":1}})");
  EXPECT_EQ(call("execute_workflow", R"({"id":"7","rowId":" 42 ","definitionKey":"deals"})").json,
            R"({"runId":1})");
  EXPECT_EQ(only_request().body, R"({"definitionKey":"deals","rowId":"42"})");
  fake.clear_requests();
  EXPECT_TRUE(call("execute_workflow", R"({"id":"7","rowId":"  ","definitionKey":null})").ok);
  EXPECT_EQ(only_request().body, "{}");

  fake.clear_requests();
  fake.on("POST", "/v1/workflows/runs/42/cancel").reply(200, R"({"data":{"status":"cancelled"}})");
  EXPECT_EQ(call("cancel_workflow_run", R"({"id":"+0042"})").json, R"({"status":"cancelled"})");
  const auto cancel = only_request();
  EXPECT_EQ(cancel.headers.find("Content-Length").value_or(""), "0");
  EXPECT_FALSE(cancel.headers.contains("Content-Type"));

  fake.on("GET", "/v1/workflows/runs/9223372036854775807").reply(200, R"({"id":1,"steps":[]})");
  EXPECT_EQ(call("app_workflow_run", R"({"id":"9223372036854775807"})").json, R"({"id":1,"steps":[]})");

  fake.on("DELETE", "/v1/workflows/7").reply(200, R"({"data":{"deleted":true}})");
  EXPECT_EQ(call("delete_workflow", R"({"id":"7"})").json, "null");

  fake.on("GET", "/v1/workflows").reply(200, R"({"data":{}})");
  EXPECT_EQ(call("list_workflows").json, R"({"workflows":[]})");
  fake.on("GET", "/v1/workflows").reply(200, R"({"data":{"workflows":[{"id":1,"status":"draft"}]}})");
  EXPECT_EQ(parsed(call("list_workflows").json).at("workflows").at(0).at("is_draft"), true);
}

TEST_F(Workflows, TheBuildersPaletteTakesItsChoicesFromTheCatalogue) {
  fake.on("GET", "/v1/workflows/catalog")
      .reply(
          200,
          R"({"data":{"actions":[{"key":"a1","title":"A","method":"GET"},{"key":"a2","title":null,"description":"D"},)"
          R"({"key":"a3","description":"D3","method":"get"},{"title":"T"}],"presets":[{"key":"p"}],)"
          R"("events":[{"key":"deal.created","title":"Deal created"}]}})");
  const Json types = parsed(call("workflow_builder_meta", R"({"kind":"node_types"})").json);
  const Json& action = types.at("node_types").at(0).at("config_fields");
  EXPECT_EQ(
      action.at(0).at("options"),
      parsed(R"([{"label":"A","value":"a1"},{"label":"a2","value":"a2"},{"label":"D3","value":"a3"}])"));
  EXPECT_EQ(action.at(1).at("options"), parsed(R"([{"label":"p","value":"p"}])"));
  EXPECT_EQ(types.at("node_types").at(1).at("config_fields").at(0).at("options"),
            parsed(R"([{"label":"A","value":"a1"}])"));

  EXPECT_EQ(
      call("workflow_builder_meta", R"({"kind":"zub_entities"})").json,
      sentence(
          "That is CRM builder vocabulary. This workspace's builder reads its steps and triggers from the "
          "workflow catalogue."));
  for (const char* kind : {"Node_types", " node_types", ""}) {
    EXPECT_EQ(call("workflow_builder_meta", json::write(Json{{"kind", kind}})).json,
              sentence("That is not a builder read this workspace has."))
        << kind;
  }
  fake.clear_requests();
  fake.on("GET", "/v1/workflows/catalog").reply(403);
  EXPECT_EQ(call("workflow_builder_meta", R"({"kind":"nope"})").json, R"("HTTP 403 Forbidden")");
  EXPECT_EQ(fake.requests().size(), 1u);
}

// The fixture's named choice lists, as an empty catalogue leaves them.
void empty_choice_lists(Json& value) {
  if (value.is_object()) {
    for (auto& [key, member] : value.items()) {
      if (key == "options" && member.is_string()) {
        member = Json::array();
      } else {
        empty_choice_lists(member);
      }
    }
  } else if (value.is_array()) {
    for (Json& element : value) empty_choice_lists(element);
  }
}

// Every text of the palette, held against a fixture written from the builder's vocabulary; the
// fixture names the choice lists, which the catalogue below fills.
TEST_F(Workflows, ThePalettesTextsAreTheBuildersVocabulary) {
  for (const char* data : {"null", "[]", R"({"actions":{},"events":7})"}) {
    fake.on("GET", "/v1/workflows/catalog").reply(200, std::string(R"({"data":)") + data + "}");
    std::ifstream in(VANTREL_SOURCE_DIR "/tests/fixtures/workflow_palette.json");
    std::stringstream text;
    text << in.rdbuf();
    Json expected = parsed(text.str());
    empty_choice_lists(expected);
    const Json types = parsed(call("workflow_builder_meta", R"({"kind":"node_types"})").json);
    const Json config = parsed(call("workflow_builder_meta", R"({"kind":"builder_config"})").json);
    EXPECT_EQ(types.at("node_types"), expected.at("node_types")) << data;
    EXPECT_EQ(config.at("trigger_palette"), expected.at("trigger_palette")) << data;
  }
}

}  // namespace
}  // namespace vantrel::features::workflows
