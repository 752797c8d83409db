// Answers the modal windows a command opens, in order: each step runs on the next modal window of
// its class as soon as that window shows. Every step has a timer of its own, so a step can open
// the next modal window from inside its action.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "gui_support.h"

namespace guitest {

class ModalSteps {
public:
    template <class Dialog>
    ModalSteps& Then(std::function<void(Dialog&)> act) {
        steps_.push_back({[](QWidget* w) { return dynamic_cast<Dialog*>(w) != nullptr; },
                          [act](QWidget* w) { act(*dynamic_cast<Dialog*>(w)); }});
        return *this;
    }
    void Start() { Arm(0); }
    size_t Done() const { return done_; }

private:
    struct Step {
        std::function<bool(QWidget*)> matches;
        std::function<void(QWidget*)> act;
    };
    void Arm(size_t index) {
        if (index >= steps_.size()) return;
        auto timer = std::make_unique<QTimer>();
        QTimer* raw = timer.get();
        timers_.push_back(std::move(timer));
        QObject::connect(raw, &QTimer::timeout, [this, index, raw] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible() || !steps_[index].matches(modal)) return;
            raw->stop();
            ++done_;
            Arm(index + 1);
            PumpEvents();
            steps_[index].act(modal);
        });
        raw->start(5);
    }
    std::vector<Step> steps_;
    std::vector<std::unique_ptr<QTimer>> timers_;
    size_t done_ = 0;
};

}  // namespace guitest
