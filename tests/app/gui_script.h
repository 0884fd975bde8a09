#pragma once

// Steps run one after another on the GUI thread, each once its condition holds, for tests that
// drive the program through run_program (which owns the event loop). The whole run gives up
// after `limit`: every window closes and the event loop ends.

#include <QApplication>
#include <QTimer>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

namespace quelmarv::testing {

class GuiScript {
 public:
  struct Step {
    std::function<bool()> ready;  // empty: at once
    std::function<void()> act;
  };

  GuiScript(std::vector<Step> steps, std::chrono::milliseconds limit) : steps_(std::move(steps)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { advance(); });
    QObject::connect(&deadline_, &QTimer::timeout, [this] {
      failed_at_ = static_cast<int>(next_);
      timer_.stop();
      QApplication::closeAllWindows();
      QCoreApplication::quit();
    });
    deadline_.setSingleShot(true);
    deadline_.start(limit);
    timer_.start();
  }

  // The step that was still waiting when time ran out; -1 when every step ran.
  int failed_at() const { return failed_at_; }

 private:
  void advance() {
    while (next_ < steps_.size() && (!steps_[next_].ready || steps_[next_].ready())) {
      const Step& step = steps_[next_++];
      if (step.act) step.act();
    }
    if (next_ == steps_.size()) {
      timer_.stop();
      deadline_.stop();
    }
  }

  std::vector<Step> steps_;
  std::size_t next_ = 0;
  QTimer timer_;
  QTimer deadline_;
  int failed_at_ = -1;
};

}  // namespace quelmarv::testing
