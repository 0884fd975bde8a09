#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "site/aria2_agent.h"
#include "site/aria2_texts.h"

// Any bytes as aria2's answer to a progress query: a value comes back, with a reason whenever
// it holds no progress, and the status bar always gets a text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const quelmarv::Aria2StatusAnswer answer = quelmarv::read_tell_status_answer(input, 200);
  check(answer.ok == !answer.failure.has_value());
  check(!quelmarv::aria2_progress_text(answer).empty());
  return 0;
}
