#include "update/RunHandoff.h"

#include <exception>
#include <future>
#include <memory>
#include <utility>

void RunHandoff::post(std::function<void()> task)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_handed.notify_one();
}

void RunHandoff::call(const std::function<void()>& task)
{
    auto answered = std::make_shared<std::promise<void>>();
    std::future<void> answer = answered->get_future();
    post([&task, answered] {
        try {
            task();
            answered->set_value();
        } catch (...) {
            answered->set_exception(std::current_exception());
        }
    });
    answer.get();
}

void RunHandoff::drain(std::chrono::milliseconds wait)
{
    m_owner.assertOwner();
    std::deque<std::function<void()>> tasks;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_handed.wait_for(lock, wait, [this] { return !m_tasks.empty(); });
        tasks.swap(m_tasks);
    }
    // Outside the lock: a task may show a box for as long as the user takes, while the workers
    // go on handing over. A task that throws stops none behind it: a worker may be waiting for
    // its answer, or the run for its word that it has ended.
    std::exception_ptr first;
    for (const std::function<void()>& task : tasks) {
        try {
            task();
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
}
