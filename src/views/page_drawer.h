// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once
// Draws recorded pages (record_page) on a thread of its own, one at a time in the order they were handed
// over, so the sheets near the view are drawn while the main thread handles input and paints. The pages'
// documents never leave the main thread: only their recordings come here.
//
// Every function runs on the owner's thread, except `ready`, which the drawing thread calls after each
// page it finished and which should do no more than post an event to the owner (who then calls
// take_finished). Recordings are dropped on the owner's thread.

#include "views/render.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace brisvane {

class PageDrawer {
public:
    // What became of one page: its bitmap, or the failure (too_slow: a budget ran out, as RENDER_TOO_SLOW
    // says; otherwise a page that could not be drawn).
    struct Drawn {
        int page = -1;
        DrawnPage drawn;
        bool failed = false;
        bool too_slow = false;
    };

    explicit PageDrawer(std::function<void()> ready);
    // Waits for the page being drawn; the others are dropped.
    ~PageDrawer();
    PageDrawer(const PageDrawer&) = delete;
    PageDrawer& operator=(const PageDrawer&) = delete;

    // Hands page `page` over for drawing after the pages handed over before it. A page already held is
    // left as it is.
    void add(int page, RecordedPage recorded);
    // Whether `page` is held: waiting, being drawn or drawn and not yet taken.
    bool has(int page) const;
    // The drawing of `page`, no longer held afterwards: at once when it is drawn, once drawn when it is
    // being drawn, and drawn here on the calling thread when it was still waiting for its turn. None when
    // the page is not held.
    std::optional<Drawn> take(int page);
    // Every page drawn and not yet taken, in the order they were finished.
    std::vector<Drawn> take_finished();
    // Drops every page held, after waiting for the one being drawn.
    void clear();
    // Drops the pages outside first..last that are still waiting for their turn.
    void drop_waiting_outside(int first, int last);

private:
    enum class State { waiting, drawing, done };
    struct Job {
        RecordedPage recorded;
        State state = State::waiting;
        Drawn drawn;
    };

    static Drawn draw(int page, const RecordedPage& recorded);
    void _run();

    std::function<void()> _ready;
    mutable std::mutex _mutex;
    std::condition_variable _work;
    std::condition_variable _finished;
    std::map<int, Job> _jobs;
    // Pages waiting, in the order they were handed over, and pages drawn, in the order they were finished.
    std::deque<int> _waiting;
    std::vector<int> _done;
    bool _stop = false;
    std::thread _thread;
};

} // namespace brisvane
