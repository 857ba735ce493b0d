// kestrival::sync: plain-thread concurrency. Every blocking wait takes a Context (stop token plus
// deadline) and goes through its Clock; stopping throws Cancelled, a passed deadline is a result.
#pragma once

#include "kestrival/base/sync/blocking_pool.hpp"
#include "kestrival/base/sync/bounded.hpp"
#include "kestrival/base/sync/broadcast.hpp"
#include "kestrival/base/sync/clock.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/base/sync/errors.hpp"
#include "kestrival/base/sync/lock_order.hpp"
#include "kestrival/base/sync/main_thread.hpp"
#include "kestrival/base/sync/mpsc.hpp"
#include "kestrival/base/sync/oneshot.hpp"
#include "kestrival/base/sync/op_lock.hpp"
#include "kestrival/base/sync/select.hpp"
#include "kestrival/base/sync/task.hpp"
#include "kestrival/base/sync/threads.hpp"
#include "kestrival/base/sync/ticker.hpp"
#include "kestrival/base/sync/timer.hpp"
#include "kestrival/base/sync/unique_function.hpp"
#include "kestrival/base/sync/wait.hpp"
#include "kestrival/base/sync/watch.hpp"
#include "kestrival/base/sync/work_count.hpp"
