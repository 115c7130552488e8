// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/page_drawer.h"

#include "models/pdf_error.h"

#include <QString>

#include <algorithm>
#include <exception>
#include <utility>

namespace brisvane {

// The thread is the last member declared, so the mutex, conditions and containers exist before
// _run first touches them.
PageDrawer::PageDrawer(std::function<void()> ready) : _ready(std::move(ready)), _thread([this] { _run(); }) {}

PageDrawer::~PageDrawer()
{
    clear();
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        _stop = true;
    }
    _work.notify_one();
    // The thread may still be inside _ready here, so whatever that callback uses must outlive this
    // join.
    _thread.join();
}

void PageDrawer::add(int page, RecordedPage recorded)
{
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        if (_jobs.count(page))
            return;
        _jobs[page].recorded = std::move(recorded);
        _waiting.push_back(page);
    }
    _work.notify_one();
}

bool PageDrawer::has(int page) const
{
    const std::lock_guard<std::mutex> lock(_mutex);
    return _jobs.count(page) != 0;
}

std::optional<PageDrawer::Drawn> PageDrawer::take(int page)
{
    std::unique_lock<std::mutex> lock(_mutex);
    auto it = _jobs.find(page);
    if (it == _jobs.end())
        return std::nullopt;
    if (it->second.state == State::waiting) {
        // Its turn has not come: drawn here rather than waiting for the pages before it.
        RecordedPage recorded = std::move(it->second.recorded);
        _jobs.erase(it);
        std::erase(_waiting, page);
        lock.unlock();
        return draw(page, recorded);
    }
    // The wait releases the mutex; the iterator stays valid because adding or erasing other map
    // entries doesn't move this one.
    _finished.wait(lock, [&] { return it->second.state == State::done; });
    Drawn drawn = std::move(it->second.drawn);
    RecordedPage recorded = std::move(it->second.recorded);
    _jobs.erase(it);
    std::erase(_done, page);
    lock.unlock();
    return drawn;
}

std::vector<PageDrawer::Drawn> PageDrawer::take_finished()
{
    std::vector<Drawn> out;
    // Declared outside the locked block, so the recordings are destroyed after the mutex is
    // released.
    std::vector<RecordedPage> dropped;
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        for (int page : _done) {
            auto it = _jobs.find(page);
            if (it == _jobs.end() || it->second.state != State::done)
                continue;
            out.push_back(std::move(it->second.drawn));
            dropped.push_back(std::move(it->second.recorded));
            _jobs.erase(it);
        }
        _done.clear();
    }
    return out;
}

void PageDrawer::clear()
{
    std::vector<RecordedPage> dropped;
    std::unique_lock<std::mutex> lock(_mutex);
    // The drawing thread holds a reference into its job while unlocked; emptying the map before it
    // is done would leave that dangling.
    _finished.wait(lock, [&] {
        return std::none_of(_jobs.begin(), _jobs.end(),
                            [](const auto& job) { return job.second.state == State::drawing; });
    });
    for (auto& [page, job] : _jobs)
        dropped.push_back(std::move(job.recorded));
    _jobs.clear();
    _waiting.clear();
    _done.clear();
    lock.unlock();
}

void PageDrawer::drop_waiting_outside(int first, int last)
{
    std::vector<RecordedPage> dropped;
    const std::lock_guard<std::mutex> lock(_mutex);
    // With 3..5 and pages 2, 4, 7 waiting, 2 and 7 go and 4 stays. A page being drawn has already
    // left this list, so it is kept.
    std::erase_if(_waiting, [&](int page) {
        if (page >= first && page <= last)
            return false;
        auto it = _jobs.find(page);
        if (it != _jobs.end() && it->second.state == State::waiting) {
            dropped.push_back(std::move(it->second.recorded));
            _jobs.erase(it);
        }
        return true;
    });
}

PageDrawer::Drawn PageDrawer::draw(int page, const RecordedPage& recorded)
{
    Drawn drawn;
    drawn.page = page;
    try {
        drawn.drawn = draw_recorded(recorded);
    } catch (const PdfError& e) {
        drawn.failed = true;
        drawn.too_slow = QString::fromUtf8(e.what()) == RENDER_TOO_SLOW;
    } catch (const std::exception&) {
        drawn.failed = true;
    }
    return drawn;
}

void PageDrawer::_run()
{
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        // The condition is tested under the mutex, so a notification sent before the wait isn't
        // lost.
        _work.wait(lock, [&] { return _stop || !_waiting.empty(); });
        if (_stop)
            return;
        const int page = _waiting.front();
        _waiting.pop_front();
        auto it = _jobs.find(page);
        if (it == _jobs.end() || it->second.state != State::waiting)
            continue;
        // The job stays where it is while it is drawn: no other thread erases a job being drawn.
        Job& job = it->second;
        job.state = State::drawing;
        lock.unlock();
        Drawn drawn = draw(page, job.recorded);
        lock.lock();
        job.drawn = std::move(drawn);
        job.state = State::done;
        _done.push_back(page);
        _finished.notify_all();
        lock.unlock();
        // Called unlocked, so the callback can use this object without deadlock.
        if (_ready)
            _ready();
        lock.lock();
    }
}

} // namespace brisvane
