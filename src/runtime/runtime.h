// The asynchronous runtime in one include: tasks, tokens, clock and sleeps, broadcast
// channels, select and the async lock.
#pragma once

#include "runtime/async_mutex.h"
#include "runtime/broadcast.h"
#include "runtime/cancellation_token.h"
#include "runtime/clock.h"
#include "runtime/once_cell.h"
#include "runtime/select.h"
#include "runtime/sleep.h"
#include "runtime/task.h"
