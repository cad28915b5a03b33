/*
 * Builds and throws the tagged EVocatraError for Tagged and TaggedLogged; the logged form writes
 * the log entry before it throws.
 */
#include "UTagged.h"

#include "ULog.h"

namespace vocatra::detail {

void RethrowTagged(const char* Tag, const std::exception& E) {
  throw EVocatraError(std::string(Tag) + E.what());
}

void RethrowTaggedLogged(const char* Tag, const std::string& LogPrefix, const std::exception& E) {
  Log().Write(LogPrefix + E.what());
  throw EVocatraError(std::string(Tag) + E.what());
}

}  // namespace vocatra::detail
