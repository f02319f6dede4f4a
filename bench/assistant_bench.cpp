// The assistant's reply stream: the piece decoder against one lossy decode of the whole reply, and a
// 16 MiB reply through ulo_chat against the local fake platform in 4 KiB pieces (throughput and the
// time until the first chunk reaches the channel).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "core/text.hpp"
#include "features/assistant/chat.hpp"
#include "features/assistant/commands.hpp"
#include "support/invoke.hpp"
#include "support/signed_in_app.hpp"

namespace {

using namespace vantrel;

// Three benchmarks read one shared 16 MiB text, which mixed_reply builds on its first call and
// keeps for the rest of the run. The two decoder runs work on it in memory, while the chat run
// pushes it piece by piece into a fake stream, collects what the command sends to the channel and
// waits for the command's answer. Each reports throughput against the length of the reply, so
// their byte rates can be compared.
constexpr size_t kReplyBytes = 16 * 1024 * 1024;
constexpr size_t kPieceBytes = 4 * 1024;

// ASCII, Latin, Cyrillic, CJK and emoji in turn, so pieces split characters of every length.
const std::string& mixed_reply() {
  static const std::string reply = [] {
    const std::string words[] = {"The quick reply ", "caf\xC3\xA9 na\xC3\xAFve ", "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 ",
                                 "\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C ", "\xF0\x9F\x98\x80\xF0\x9F\x9A\x80 "};
    std::string out;
    // Whole words are appended, so the text can pass the target by at most 15 bytes (the longest
    // word has 16); the 64 spare bytes keep that within one allocation.
    out.reserve(kReplyBytes + 64);
    for (size_t i = 0; out.size() < kReplyBytes; ++i) out += words[i % std::size(words)];
    out.resize(kReplyBytes);
    return out;
  }();
  return reply;
}

void BM_DecodeReplyInPieces(benchmark::State& state) {
  const std::string& reply = mixed_reply();
  for (auto _ : state) {
    // What the decoder carries from one call to the next lives here, so it must outlast the piece
    // loop yet start empty for each pass over the reply.
    std::string carried;
    size_t produced = 0;
    for (size_t at = 0; at < reply.size(); at += kPieceBytes) {
      produced += features::assistant::decode_utf8_piece(carried, std::string_view(reply).substr(at, kPieceBytes)).size();
    }
    benchmark::DoNotOptimize(produced);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_DecodeReplyInPieces)->Unit(benchmark::kMillisecond);

void BM_LossyDecodeOfTheWholeReply(benchmark::State& state) {
  const std::string& reply = mixed_reply();
  for (auto _ : state) benchmark::DoNotOptimize(text::utf8_lossy(reply));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_LossyDecodeOfTheWholeReply)->Unit(benchmark::kMillisecond);

void BM_ChatReplyThroughTheFakePlatform(benchmark::State& state) {
  shell::CommandTable table;
  features::assistant::register_commands(table);
  testing::SignedInApp env;
  env.sign_in("access", "refresh");
  const std::string& reply = mixed_reply();
  double first_chunk_ms = 0;
  for (auto _ : state) {
    // Each iteration finishes its stream, so the next one needs a new stream and has to point the
    // route at it before the command starts.
    auto body = std::make_shared<testing::FakeStream>();
    env.fake.on("POST", "/v1/ulo/chat").stream(200, body);
    std::atomic<bool> first{true};
    std::atomic<size_t> received{0};
    std::chrono::steady_clock::time_point first_at;
    const auto began = std::chrono::steady_clock::now();
    auto answer = testing::start(
        table, env.app, "ulo_chat", shell::Payload{std::string(R"({"requestId":"b","payload":{},"onChunk":"__CHANNEL__:1"})")},
        [&](uint32_t, std::string json) {
          // The exchange returns true to one caller only, so first_at is written once even if
          // chunks arrive on different threads.
          if (first.exchange(false)) first_at = std::chrono::steady_clock::now();
          received += json.size();
          return true;
        });
    for (size_t at = 0; at < reply.size(); at += kPieceBytes) body->push(reply.substr(at, kPieceBytes));
    body->finish();
    // The callback holds references to this iteration's locals, so the answer is awaited before
    // they are read and go out of scope.
    const auto end = testing::await(std::move(answer));
    if (!end.ok) state.SkipWithError(end.json.c_str());
    first_chunk_ms += std::chrono::duration<double, std::milli>(first_at - began).count();
    benchmark::DoNotOptimize(received.load());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
  state.counters["first_chunk_ms"] = first_chunk_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ChatReplyThroughTheFakePlatform)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
