/*
 * Runs work on a std::thread, catching every exception into a flag that Wait reports after
 * joining; RunTwoAtOnce overlaps the caller's own work with one background piece.
 */
#include "core/BackgroundWork.h"

BackgroundWork::BackgroundWork(std::function<void()> work)
    : m_thread([this, work = std::move(work)] {
          try {
              work();
          } catch (...) {
              m_failed = true;
          }
      })
{
}

BackgroundWork::~BackgroundWork()
{
    Wait();
}

bool BackgroundWork::Wait()
{
    if (m_thread.joinable())
        m_thread.join();
    return !m_failed;
}

bool RunTwoAtOnce(const std::function<void()> &first, const std::function<void()> &second)
{
    // Started before first runs, so both run at once.
    BackgroundWork background(second);
    bool firstFailed = false;
    try {
        first();
    } catch (...) {
        firstFailed = true;
    }
    return background.Wait() && !firstFailed;
}
