#include "frontend/report/held_report.h"

#include <cstdio>

#include "base/fatal.h"

namespace zarvo {

namespace {

thread_local HeldReport* bound = nullptr;

void write_now(ReportStream stream, const char* text, size_t length) {
    if (stream == ReportStream::Error) {
        // On a console a warning appears after the part of a report line it interrupts.
        std::fflush(stdout);
        std::fwrite(text, 1, length, stderr);
    } else {
        std::fwrite(text, 1, length, stdout);
    }
}

}  // namespace

void HeldReport::release() {
    const std::lock_guard<std::mutex> lock(mutex_);
    const char* at = text_.data();
    for (int32_t i = 0; i < runs_.size(); ++i) {
        write_now(runs_[i].stream, at, static_cast<size_t>(runs_[i].length));
        at += runs_[i].length;
    }
    text_ = ZeroedArray<char>();
    runs_ = ZeroedArray<Run>();
    released_ = true;
}

bool HeldReport::released() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return released_;
}

void HeldReport::write(ReportStream stream, const char* text, size_t length) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (released_) {
        write_now(stream, text, length);
        return;
    }
    if (length > static_cast<size_t>(INT32_MAX - text_.size())) fatal("Out of memory");
    for (size_t k = 0; k < length; ++k) text_.push_back(text[k]);
    const int32_t count = static_cast<int32_t>(length);
    if (runs_.size() > 0 && runs_[runs_.size() - 1].stream == stream) {
        runs_[runs_.size() - 1].length += count;
    } else if (count > 0) {
        runs_.push_back(Run{stream, count});
    }
}

ReportBinding::ReportBinding(HeldReport& report) { bound = &report; }

ReportBinding::~ReportBinding() { bound = nullptr; }

HeldReport* bound_report() { return bound; }

}  // namespace zarvo
