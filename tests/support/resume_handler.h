// An ON ERROR handler for unit tests, entered from the error report as a compiled
// program's handler is (the stand-in program's entry calls it). It notes ERR, runs
// the test's step for the first error (the wait for another program's lock to go,
// say) and ends with RESUME, or RESUME NEXT when asked; every later error it answers
// with RESUME NEXT, so that a statement that fails again cannot run forever. A
// handler scripted per entry runs the test's step for each error, which says how it
// ends (entries count from 1).
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "tests/support/test_startup.h"

class ResumeHandler {
public:
    enum Resume { kResume, kResumeNext };

    // Armed (ON ERROR) from here to the end of the scope.
    ResumeHandler(Resume first, std::function<void()> before_first)
        : first_(first), before_first_(std::move(before_first)) {
        active() = this;
        rt_test_error_handler = &enter;
        error_state.on_error_active.store(1);
    }
    explicit ResumeHandler(std::function<Resume(size_t entry)> each)
        : ResumeHandler(kResume, nullptr) {
        each_ = std::move(each);
    }
    ~ResumeHandler() {
        error_state.on_error_active.store(0);
        error_state.in_handler.store(0);
        rt_test_error_handler = nullptr;
        active() = nullptr;
    }
    ResumeHandler(const ResumeHandler&) = delete;
    ResumeHandler& operator=(const ResumeHandler&) = delete;

    std::vector<int32_t> errors;  // ERR at each entry

private:
    static ResumeHandler*& active() {
        static ResumeHandler* handler = nullptr;
        return handler;
    }
    static void enter() {
        ResumeHandler& handler = *active();
        error_state.in_handler.store(1);
        handler.errors.push_back(basic_err());
        bool first = handler.errors.size() == 1;
        if (handler.each_) {
            Resume resume = handler.each_(handler.errors.size());
            error_state.in_handler.store(0);
            if (resume == kResume) error_state.resume_request.store(1);
            return;
        }
        if (first && handler.before_first_) handler.before_first_();
        // RESUME: leaving the handler, the statement that failed is asked for again.
        error_state.in_handler.store(0);
        if (first && handler.first_ == kResume) error_state.resume_request.store(1);
    }

    Resume first_;
    std::function<void()> before_first_;
    std::function<Resume(size_t)> each_;
};
