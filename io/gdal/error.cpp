#include "io/gdal/error.h"

#include <cstdio>

namespace cli::detail {

CapturedGdalErrors::CapturedGdalErrors() {
  CPLPushErrorHandlerEx(&CapturedGdalErrors::handle, this);
}

CapturedGdalErrors::~CapturedGdalErrors() {
  CPLPopErrorHandler();
}

void CPL_STDCALL CapturedGdalErrors::handle(CPLErr level, CPLErrorNum, const char* message) {
  auto& self = *static_cast<CapturedGdalErrors*>(CPLGetErrorHandlerUserData());
  if (level == CE_Failure || level == CE_Fatal) {
    ++self.failures_;
    self.starts_.push_back(self.messages_.size());
    self.messages_ += message;
    self.messages_ += '\n';
  } else if (level == CE_Warning) {
    for (const std::string& prefix : self.ignoredWarnings_) {
      if (std::string_view(message).starts_with(prefix)) return;
    }
    std::fprintf(stderr, "polyjoin: warning: %s\n", message);
  }
}

std::string CapturedGdalErrors::messagesSince(std::size_t from,
                                              const std::string& otherwise) const {
  if (from >= starts_.size()) return otherwise;
  std::string text;
  for (std::size_t i = from; i < starts_.size(); ++i) {
    const std::size_t end = i + 1 < starts_.size() ? starts_[i + 1] : messages_.size();
    if (!text.empty()) text += "; ";
    text += messages_.substr(starts_[i], end - starts_[i] - 1);
  }
  return text;
}

}  // namespace cli::detail
