// SPDX-License-Identifier: Apache-2.0
#include "printing/cups/CupsEventFeed.h"

#include <cups/cups.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/AlternateSignalStack.h"
#include "printing/cups/CupsJobRequests.h"

namespace printagent {
namespace {

using Clock = std::chrono::steady_clock;
using QueueState = QueueStatus::QueueState;

// The server itself: a subscription on it gets every queue's and every job's events.
constexpr const char* kServerUri = "ipp://localhost/";
// The subscription lives this long at the server unless renewed, so one left behind by a process
// that died goes away by itself.
constexpr int kLeaseSeconds = 600;
// Half the lease, 300 of 600 seconds, which leaves the other half to notice and replace a
// subscription that could not be renewed.
constexpr auto kRenewAfter = std::chrono::seconds(kLeaseSeconds / 2);
// Job states seen in events, kept for jobs followed just after their events went by.
constexpr std::size_t kRecentJobs = 4096;
// More unknown jobs than this at once are looked up with one Get-Jobs.
constexpr std::size_t kMostLookups = 8;
// Job events feed noteJob() and printer events feed `queues`; "server-started" is there only to
// make readEvents() ask for a resync.
constexpr const char* const kEvents[] = {
    "job-created",     "job-completed",   "job-stopped",      "job-state-changed",
    "printer-added",   "printer-deleted", "printer-modified", "printer-state-changed",
    "printer-stopped", "server-started",
};

// A stopped job (6) has not ended, as it can go on printing. State 0 counts as an end because CUPS
// will report nothing more about a job it does not know.
bool ended(int state) {
  return state == 0 || state >= 7;  // unknown, canceled, aborted, completed
}

// CUPS queue names are compared without case.
std::string lowered(std::string_view name) {
  // Both sides of a lookup must go through this: the keys of `watched`, `queues`, `reportedQueues`
  // and `unreportedQueues` are all lowered names, so "Office" and "OFFICE" meet as "office".
  std::string result(name);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

// The operation attributes shared by the requests aimed at the whole server. The caller owns the
// result until send() takes it over.
ipp_t* serverRequest(ipp_op_t operation) {
  ipp_t* request = ippNewRequest(operation);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, kServerUri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  return request;
}

// IPP numbers its successful statuses lowest, this one being 7, while errors start at 0x0400, so
// one comparison covers the successes.
bool succeeded(ipp_status_t status) {
  return status <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

// The attributes of `response` in groups tagged `tag`, one group at a time.
template <typename Visit>
void forEachGroup(ipp_t* response, ipp_tag_t tag, Visit visit) {
  // Holds pointers into `response`: a visitor must copy what it wants to keep before the response
  // is deleted.
  std::vector<ipp_attribute_t*> group;
  for (ipp_attribute_t* a = ippFirstAttribute(response); a != nullptr;
       a = ippNextAttribute(response)) {
    // The library separates groups by an attribute without a name, so two jobs in a row, both
    // tagged as jobs, still arrive as two visits. Skipping nameless attributes also lets member()
    // compare names without a null check.
    if (ippGetGroupTag(a) != tag || ippGetName(a) == nullptr) {
      if (!group.empty()) visit(group);
      group.clear();
      continue;
    }
    group.push_back(a);
  }
  // The last group may have nothing after it to close it.
  if (!group.empty()) visit(group);
}

ipp_attribute_t* member(const std::vector<ipp_attribute_t*>& group, std::string_view name) {
  for (ipp_attribute_t* a : group) {
    if (name == ippGetName(a)) return a;
  }
  return nullptr;
}

// An absent attribute reads as 0, which callers rely on: no "notify-job-id" means the event is not
// about a job, and no "job-state" means an unknown state.
int integerOf(const std::vector<ipp_attribute_t*>& group, std::string_view name) {
  ipp_attribute_t* a = member(group, name);
  return a != nullptr ? ippGetInteger(a, 0) : 0;
}

std::string textOf(const std::vector<ipp_attribute_t*>& group, std::string_view name) {
  ipp_attribute_t* a = member(group, name);
  const char* text = a != nullptr ? ippGetString(a, 0, nullptr) : nullptr;
  return text != nullptr ? text : "";
}

// IPP writes an empty list of reasons as the single keyword "none"; it is dropped here, so an
// empty vector means no reasons.
std::vector<std::string> keywordsOf(const std::vector<ipp_attribute_t*>& group,
                                    std::string_view name) {
  std::vector<std::string> keywords;
  if (ipp_attribute_t* a = member(group, name)) {
    for (int i = 0; i < ippGetCount(a); ++i) {
      const char* keyword = ippGetString(a, i, nullptr);
      if (keyword != nullptr && std::string_view(keyword) != "none") keywords.emplace_back(keyword);
    }
  }
  return keywords;
}

// The queue's state in a printer or event group, when the group has one.
std::optional<QueueState> queueStateOf(const std::vector<ipp_attribute_t*>& group) {
  // Without a state the group says nothing usable about the queue, and the caller keeps what it
  // knew before.
  if (member(group, "printer-state") == nullptr) return std::nullopt;
  QueueState queue;
  queue.printerState = integerOf(group, "printer-state");
  queue.reasons = keywordsOf(group, "printer-state-reasons");
  ipp_attribute_t* accepting = member(group, "printer-is-accepting-jobs");
  // A server that leaves this attribute out is taken to accept jobs; only an explicit false turns
  // it off.
  queue.acceptingJobs = accepting == nullptr || ippGetBoolean(accepting, 0) != 0;
  queue.readiness =
      QueueStatus::fromAttributes(queue.printerState, queue.reasons, queue.acceptingJobs);
  return queue;
}

// Two unknown states are equal, so an unreachable server is reported once for a queue and not at
// every retry. Reasons are compared in order.
bool sameQueueState(const std::optional<QueueState>& a, const std::optional<QueueState>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->readiness == b->readiness && a->printerState == b->printerState &&
         a->reasons == b->reasons && a->acceptingJobs == b->acceptingJobs;
}

}  // namespace

// Callers change the shared state under `mutex` and wake the thread in run(). It copies what is
// wanted into a Round, lets carryOut() talk to CUPS without the lock, then takes the lock again
// for merge(), which turns what was Learned into `out` for take(). No request is made with the
// lock held, so a slow server does not block callers.
struct CupsEventFeed::Impl {
  struct Followed {
    bool reported = false;  // its state has been handed over once
  };

  // What one round asks; copied under the lock, carried out without it.
  struct Round {
    std::vector<int> followed;
    std::vector<int> unreported;
    std::vector<std::string> watched;  // lowered
    bool newQueues = false;
    std::vector<int> cancels;
    std::uint64_t refresh = 0;
  };

  // What one round learned.
  struct Learned {
    // Set only when a round got to its end. After a failure part of the way, `jobs` and `canceled`
    // still hold what was learned until then, and merge() uses them.
    bool reached = false;
    std::vector<CupsJobState> jobs;
    std::vector<int> canceled;
  };

  // Shared state, under mutex.
  mutable std::mutex mutex;
  std::condition_variable work;   // wakes the feed's thread
  std::condition_variable ready;  // wakes wait()
  std::function<void()> changed;
  Pace pace;
  bool stopped = false;
  bool wakeNow = false;
  std::map<int, Followed> followed;
  std::map<std::string, std::string> watched;  // lowered name -> name as watched
  std::set<std::string> unreportedQueues;      // lowered
  std::vector<int> cancels;
  std::uint64_t refreshAsked = 0;
  std::uint64_t refreshDone = 0;
  Changes out;
  Counters counters;
  Clock::time_point lastMove{};
  Clock::time_point lastRound{};
  bool lastRoundReached = true;
  std::map<std::string, std::optional<QueueState>> reportedQueues;  // lowered

  // The feed's thread only.
  http_t* http = nullptr;
  int subscription = 0;
  int sequence = 1;  // the next notify-sequence-number wanted
  Clock::time_point renewAt{};
  bool refused = false;  // CUPS refuses subscriptions: resync every round
  bool resyncDue = true;
  std::map<int, CupsJobState> recent;
  std::map<std::string, std::optional<QueueState>> queues;  // lowered; nothing: unknown
  Clock::time_point idleSince{};
  std::thread thread;

  void run();
  Learned carryOut(const Round& round);
  void merge(Learned learned, const Round& round, std::unique_lock<std::mutex>& lock);
  bool connect();
  void disconnect();
  void teardown();
  ipp_t* send(ipp_t* request, const char* resource = "/");
  bool subscribe();
  void renew();
  bool readEvents(Learned& learned);
  bool resyncJobs(const std::vector<int>& followed, Learned& learned);
  bool resyncQueues(const std::vector<std::string>& watched);
  void noteJob(const CupsJobState& job, Learned& learned);
  // Takes the mutex, which is not recursive, so neither this nor send() may be called with the
  // lock held.
  void countRequest() {
    std::lock_guard lock(mutex);
    ++counters.requests;
  }
};

// Null means that no answer came and `http` is now null, so a caller must not use the connection
// again before connect(). An answer with an error status is returned like any other: callers check
// cupsLastError() before sending anything else, and delete the response.
ipp_t* CupsEventFeed::Impl::send(ipp_t* request, const char* resource) {
  countRequest();
  ipp_t* response = cupsDoRequest(http, request, resource);  // frees the request
  if (response == nullptr) disconnect();  // no answer: the connection is of no more use
  return response;
}

bool CupsEventFeed::Impl::connect() {
  if (http != nullptr) return true;
  http = connectToCups();
  if (http == nullptr) return false;
  {
    std::lock_guard lock(mutex);
    ++counters.connections;
  }
  // Whatever happened while not connected was missed.
  resyncDue = true;
  // `subscription` is left as it was: it lives at the server, not in the connection, so its events
  // may still be readable. If it is gone, readEvents() finds out.
  return true;
}

void CupsEventFeed::Impl::disconnect() {
  if (http != nullptr) httpClose(http);
  http = nullptr;
  resyncDue = true;
}

// Returns the feed to its state before the first round. Must run on the feed's thread without the
// lock, since send() takes it.
void CupsEventFeed::Impl::teardown() {
  if (http != nullptr && subscription > 0) {
    ipp_t* request = serverRequest(IPP_OP_CANCEL_SUBSCRIPTION);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id",
                  subscription);
    // The answer does not matter: if the request fails, the lease runs out at the server.
    ippDelete(send(request));
  }
  subscription = 0;
  refused = false;  // asked again next time
  // With no subscription nothing keeps these two up to date, and old states would be handed out as
  // current ones to the next job or queue.
  recent.clear();
  queues.clear();
  disconnect();
  std::lock_guard lock(mutex);
  counters.subscribed = false;
  // Forgotten so that the next round's states count as new.
  reportedQueues.clear();
}

// False either because the connection was lost (`http` is null) or because CUPS said no (`refused`
// is set, `http` still open); carryOut() tells the two apart by `http`.
bool CupsEventFeed::Impl::subscribe() {
  ipp_t* request = serverRequest(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS);
  ippAddStrings(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events",
                static_cast<int>(std::size(kEvents)), nullptr, kEvents);
  ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method", nullptr,
               "ippget");
  ippAddInteger(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration",
                kLeaseSeconds);
  ipp_t* response = send(request);
  if (response == nullptr) return false;
  const ipp_status_t status = cupsLastError();
  ipp_attribute_t* id = ippFindAttribute(response, "notify-subscription-id", IPP_TAG_INTEGER);
  if (succeeded(status) && id != nullptr) {
    subscription = ippGetInteger(id, 0);
    // A new subscription numbers its events from 1, whatever number the previous one had reached.
    sequence = 1;
    renewAt = Clock::now() + kRenewAfter;
    resyncDue = true;  // what happened before it is not in its events
    std::lock_guard lock(mutex);
    ++counters.subscriptions;
    counters.subscribed = true;
  } else {
    // Stays set until teardown(), so rounds do not ask again and resync instead.
    refused = true;
  }
  ippDelete(response);
  return subscription > 0;
}

// Only a refusal clears `subscription`, which makes the next round create another. A lost
// connection leaves it in place.
void CupsEventFeed::Impl::renew() {
  ipp_t* request = serverRequest(IPP_OP_RENEW_SUBSCRIPTION);
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id",
                subscription);
  ippAddInteger(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration",
                kLeaseSeconds);
  ipp_t* response = send(request);
  if (response != nullptr && !succeeded(cupsLastError())) subscription = 0;  // gone: again
  ippDelete(response);
  // Moves on whatever the answer was; a lease that did run out shows up as an error in
  // readEvents().
  renewAt = Clock::now() + kRenewAfter;
}

void CupsEventFeed::Impl::noteJob(const CupsJobState& job, Learned& learned) {
  recent[job.id] = job;
  // The map is ordered by job id, so the lowest id goes, which is normally the oldest job.
  if (recent.size() > kRecentJobs) recent.erase(recent.begin());
  learned.jobs.push_back(job);
}

// Get-Notifications: false when the events cannot be read (connection lost, subscription gone);
// a gap in the sequence numbers leaves a resync due.
bool CupsEventFeed::Impl::readEvents(Learned& learned) {
  ipp_t* request = serverRequest(IPP_OP_GET_NOTIFICATIONS);
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-ids",
                subscription);
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-sequence-numbers", sequence);
  // Asks from `sequence` on, so events already handled need not be sent again.
  ipp_t* response = send(request);
  if (response == nullptr) return false;
  if (!succeeded(cupsLastError())) {
    // The subscription has expired or was canceled behind our back: a new one, and a resync.
    ippDelete(response);
    subscription = 0;
    resyncDue = true;
    return false;
  }
  bool first = true;
  forEachGroup(response, IPP_TAG_EVENT_NOTIFICATION, [&](const auto& event) {
    // With `sequence` at 5, events 5, 6 and 7 leave it at 8. If the next answer then starts at 10,
    // events 8 and 9 were lost and a resync is due. `sequence` starts at 1, so an event without a
    // number reads as 0 and is skipped.
    const int number = integerOf(event, "notify-sequence-number");
    if (number < sequence) return;                     // told already
    if (first && number > sequence) resyncDue = true;  // cupsd dropped events: a gap
    first = false;
    sequence = number + 1;
    const std::string kind = textOf(event, "notify-subscribed-event");
    if (kind == "server-started") resyncDue = true;  // cupsd restarted: its events are gone
    const std::string printer = textOf(event, "printer-name");
    if (!printer.empty()) {
      if (kind == "printer-deleted") {
        queues[lowered(printer)] = QueueState{};  // not found
      } else if (std::optional<QueueState> state = queueStateOf(event)) {
        queues[lowered(printer)] = std::move(state);
      }
    }
    // Every job is noted, followed or not: follow() may be called for it only after its event has
    // gone by, and `recent` then has the answer.
    if (const int job = integerOf(event, "notify-job-id"); job > 0) {
      noteJob(
          CupsJobState{job, integerOf(event, "job-state"), keywordsOf(event, "job-state-reasons")},
          learned);
    }
  });
  ippDelete(response);
  // The events just read stay in `learned.jobs`. The resync in the same round adds its newer
  // states behind them, so the order remains right.
  if (resyncDue) recent.clear();  // what it says may be out of date
  return true;
}

// Get-Jobs of every queue from the oldest followed job on: a followed job it does not list is
// no longer known to CUPS.
bool CupsEventFeed::Impl::resyncJobs(const std::vector<int>& followed, Learned& learned) {
  // Nothing to ask counts as success. It also guards the min_element() below, which must not be
  // dereferenced for an empty list.
  if (followed.empty()) return true;
  ipp_t* request = serverRequest(IPP_OP_GET_JOBS);
  // "all" includes ended jobs; without them a job that completed during a gap would look unknown
  // to CUPS instead of completed.
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
  // Jobs below the lowest wanted id are left out: for 120, 125 and 130 the list starts at 120. It
  // may include jobs of others, which are not looked at further.
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "first-job-id",
                *std::min_element(followed.begin(), followed.end()));
  static const char* const wanted[] = {"job-id", "job-state", "job-state-reasons"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(wanted)), nullptr, wanted);
  ipp_t* response = send(request);
  if (response == nullptr) return false;
  if (!succeeded(cupsLastError())) {
    ippDelete(response);
    return false;
  }
  std::map<int, CupsJobState> listed;
  forEachGroup(response, IPP_TAG_JOB, [&](const auto& job) {
    const int id = integerOf(job, "job-id");
    if (id > 0) {
      listed[id] =
          CupsJobState{id, integerOf(job, "job-state"), keywordsOf(job, "job-state-reasons")};
    }
  });
  ippDelete(response);
  for (const int id : followed) {
    const auto found = listed.find(id);
    // State 0 makes merge() report the job once and stop following it.
    noteJob(found != listed.end() ? found->second : CupsJobState{id, 0, {}}, learned);
  }
  return true;
}

// CUPS-Get-Printers: every queue and class in one request; a watched queue it does not list is
// not found.
bool CupsEventFeed::Impl::resyncQueues(const std::vector<std::string>& watched) {
  if (watched.empty()) return true;
  // Built without serverRequest() because this operation covers all queues and takes no
  // "printer-uri".
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  static const char* const wanted[] = {"printer-name", "printer-state", "printer-state-reasons",
                                       "printer-is-accepting-jobs"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(wanted)), nullptr, wanted);
  ipp_t* response = send(request);
  if (response == nullptr) return false;
  const ipp_status_t status = cupsLastError();
  if (!succeeded(status) && status != IPP_STATUS_ERROR_NOT_FOUND) {  // not found: no queues
    ippDelete(response);
    return false;
  }
  for (const std::string& name : watched) queues[name] = QueueState{};  // unless listed
  forEachGroup(response, IPP_TAG_PRINTER, [&](const auto& printer) {
    const std::string name = textOf(printer, "printer-name");
    std::optional<QueueState> state = queueStateOf(printer);
    // Queues nobody watches are stored too, and merge() passes over them.
    if (!name.empty() && state) queues[lowered(name)] = std::move(state);
  });
  ippDelete(response);
  return true;
}

// The order matters: subscribing comes before the resync, so a change made between the two is in
// the events of the next round and not lost. Cancels go first, so their effect can already show in
// the same round. Each early return leaves `reached` false, which makes run() wait for the retry
// pace.
CupsEventFeed::Impl::Learned CupsEventFeed::Impl::carryOut(const Round& round) {
  Learned learned;
  if (!connect()) {
    learned.canceled = round.cancels;  // tried: CUPS cannot be reached
    return learned;
  }
  for (const int id : round.cancels) {
    // Counted here because this request does not go through send().
    countRequest();
    requestCancelJob(http, id);
    // Counts as carried out whatever CUPS answered.
    learned.canceled.push_back(id);
  }
  if (http == nullptr && !connect()) return learned;
  if (!refused && subscription == 0) subscribe();
  // subscribe() may have lost the connection; a mere refusal goes on to the resync.
  if (http == nullptr) return learned;
  if (subscription > 0 && Clock::now() >= renewAt) renew();
  if (subscription > 0 && !readEvents(learned)) {
    // Lost the connection or the subscription: one more try on a new one before giving up.
    if (!connect()) return learned;
    if (subscription == 0 && !subscribe() && http == nullptr) return learned;
    if (subscription > 0 && !readEvents(learned)) return learned;
  }
  const bool resync = resyncDue || refused;
  // A new queue or a refresh needs only the queues' states; jobs are listed again only when events
  // may have been missed.
  if (resync || round.newQueues || round.refresh > 0) {
    if (resync && !resyncJobs(round.followed, learned)) return learned;
    if (!resyncQueues(round.watched)) return learned;
    if (resync) {
      // Cleared only after both lists were read, so a resync that failed halfway is done again in
      // full.
      resyncDue = false;
      std::lock_guard lock(mutex);
      ++counters.resyncs;
    }
  }
  // Followed jobs whose state neither the events nor the cache told: they came before the
  // subscription did.
  std::vector<int> unknown;
  for (const int id : round.unreported) {
    const bool seen = std::any_of(learned.jobs.begin(), learned.jobs.end(),
                                  [id](const CupsJobState& job) { return job.id == id; });
    if (seen) continue;
    if (const auto cached = recent.find(id); cached != recent.end()) {
      // Goes straight to the result, as it is in `recent` already.
      learned.jobs.push_back(cached->second);
    } else {
      unknown.push_back(id);
    }
  }
  // Nine unknown jobs cost one Get-Jobs from the lowest of them on, eight cost eight small
  // requests.
  if (unknown.size() > kMostLookups) {
    if (!resyncJobs(unknown, learned)) return learned;
  } else {
    for (const int id : unknown) {
      countRequest();
      std::optional<CupsJobState> job = requestJobState(http, id);
      // No result is taken as a lost connection, and the job stays unreported for the next round.
      if (!job) {
        disconnect();
        return learned;
      }
      noteJob(*job, learned);
    }
  }
  learned.reached = true;
  return learned;
}

// Called on the feed's thread with the lock held, which the unnamed parameter demands: it touches
// both the shared state and the thread's own `queues` and `subscription`.
void CupsEventFeed::Impl::merge(Learned learned, const Round& round,
                                std::unique_lock<std::mutex>&) {
  const auto now = Clock::now();
  lastRound = now;
  lastRoundReached = learned.reached;
  for (CupsJobState& job : learned.jobs) {
    const auto found = followed.find(job.id);
    // Unfollowed while the round was under way, or ended by an earlier entry of this same batch:
    // nothing is reported after an end.
    if (found == followed.end()) continue;
    found->second.reported = true;
    lastMove = now;
    const bool over = ended(job.state);
    out.jobs.push_back(std::move(job));
    if (over) followed.erase(found);
  }
  out.canceled.insert(out.canceled.end(), learned.canceled.begin(), learned.canceled.end());
  for (const auto& [key, name] : watched) {
    // Stays empty when the round failed, which tells the watcher that the state is not known now.
    std::optional<QueueState> state;
    if (learned.reached) {
      const auto known = queues.find(key);
      // A queue added during the round has no state yet; it stays in `unreportedQueues` for the
      // next one.
      if (known == queues.end()) continue;  // not asked yet
      state = known->second;
    }
    const auto told = reportedQueues.find(key);
    const bool fresh = unreportedQueues.count(key) != 0 || round.refresh > 0;
    // An unchanged state is passed on only to a new watcher or for a refresh.
    if (!fresh && told != reportedQueues.end() && sameQueueState(told->second, state)) continue;
    reportedQueues[key] = state;
    out.queues[name] = std::move(state);
    unreportedQueues.erase(key);
  }
  counters.subscribed = subscription > 0;
  // Moves on after a failed round too: the answer is then that the states are not known, and
  // whoever waits for the ticket is not left waiting.
  if (round.refresh > refreshDone) refreshDone = round.refresh;
  out.refreshed = refreshDone;
}

// Each pass looks at the shared state afresh and either sleeps or does one round. Both sleeps and
// spurious wake-ups lead back to the top, so a deadline is always worked out from the current pace
// and requests.
void CupsEventFeed::Impl::run() {
  const AlternateSignalStack signalStack;  // a crash on this thread is still reported
  std::unique_lock lock(mutex);
  while (!stopped) {
    const auto now = Clock::now();
    const bool active = !followed.empty() || !watched.empty() || !cancels.empty();
    if (!active) {
      // Nothing to follow: the subscription is kept a while for the next job, then let go.
      if (http == nullptr && subscription == 0) {
        // Nothing is open at the server, so there is no deadline either; follow(), watchQueues(),
        // cancel() or stop() wakes it.
        work.wait(lock);
      } else if (now < idleSince + pace.linger) {
        work.wait_until(lock, idleSince + pace.linger);
      } else {
        // teardown() sends a request and takes the lock itself.
        lock.unlock();
        teardown();
        lock.lock();
      }
      continue;
    }
    idleSince = now;
    const bool pending = wakeNow || !cancels.empty() || refreshAsked > refreshDone ||
                         !unreportedQueues.empty() ||
                         std::any_of(followed.begin(), followed.end(),
                                     [](const auto& entry) { return !entry.second.reported; });
    std::chrono::milliseconds interval = pace.still;
    // With the default pace: 1000 ms after a failed round, 50 ms within 5 seconds of a job's last
    // move (100 ms when subscriptions are refused, as each round then costs a full resync), 1000
    // ms otherwise.
    if (!lastRoundReached) {
      interval = pace.retry;
    } else if (!followed.empty() && now - lastMove < pace.settle) {
      interval = refused ? std::max(pace.moving, pace.polling) : pace.moving;
    }
    const auto due = lastRound + interval;
    // A cancel or a refresh goes out at once even after a failed round, since someone waits for
    // its outcome. Other pending work waits for `due` then; otherwise an unreported job would make
    // the loop hammer a server that is down.
    const bool urgent =
        !cancels.empty() || refreshAsked > refreshDone || (pending && lastRoundReached);
    if (!urgent && now < due) {
      work.wait_until(lock, due);
      continue;
    }
    wakeNow = false;
    Round round;
    for (const auto& [id, job] : followed) {
      round.followed.push_back(id);
      if (!job.reported) round.unreported.push_back(id);
    }
    for (const auto& [key, name] : watched) round.watched.push_back(key);
    round.newQueues = !unreportedQueues.empty();
    // Takes the cancels out, so those added during the round wait for the next.
    round.cancels.swap(cancels);
    round.refresh = refreshAsked > refreshDone ? refreshAsked : 0;
    lock.unlock();
    Learned learned = carryOut(round);
    lock.lock();
    merge(std::move(learned), round, lock);
    // `out` keeps what nobody has taken yet, so the callback is called again after later rounds
    // until take() empties it.
    const bool news = !out.empty() || round.refresh > 0;
    if (!news) continue;
    ready.notify_all();
    if (changed) {
      const std::function<void()> tell = changed;
      // Released so that the callback may itself call take() or follow().
      lock.unlock();
      tell();
      lock.lock();
    }
  }
  lock.unlock();
  teardown();
}

CupsEventFeed::CupsEventFeed(std::function<void()> changed)
    : CupsEventFeed(std::move(changed), Pace{}) {}

CupsEventFeed::CupsEventFeed(std::function<void()> changed, Pace pace)
    : impl_(std::make_unique<Impl>()) {
  impl_->changed = std::move(changed);
  impl_->pace = pace;
  // Started last: the thread reads `changed` and `pace` from its first pass on. It holds a plain
  // pointer, which stays valid because the destructor joins it before `impl_` goes.
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

CupsEventFeed::~CupsEventFeed() {
  stop();
}

void CupsEventFeed::follow(int jobId) {
  if (jobId <= 0) return;
  std::lock_guard lock(impl_->mutex);
  // Following a job again changes nothing and does not report it twice.
  if (impl_->followed.emplace(jobId, Impl::Followed{}).second) {
    impl_->wakeNow = true;
    // Puts the feed at the fast pace for the new job.
    impl_->lastMove = Clock::now();
    impl_->work.notify_one();
  }
}

void CupsEventFeed::unfollow(int jobId) {
  std::lock_guard lock(impl_->mutex);
  impl_->followed.erase(jobId);
}

void CupsEventFeed::watchQueues(const std::set<std::string>& queues) {
  std::lock_guard lock(impl_->mutex);
  std::map<std::string, std::string> watched;
  // Names that differ only in case fall together and the first in the set's order is kept: of "HP"
  // and "hp", the state comes under "HP".
  for (const std::string& name : queues) watched.emplace(lowered(name), name);
  bool added = false;
  for (const auto& [key, name] : watched) {
    const auto before = impl_->watched.find(key);
    // A queue now watched under another spelling counts as new, so its state is reported again
    // under that name.
    if (before == impl_->watched.end() || before->second != name) {
      impl_->unreportedQueues.insert(key);
      added = true;
    }
  }
  for (const auto& [key, name] : impl_->watched) {
    if (watched.count(key) == 0) {
      impl_->unreportedQueues.erase(key);
      // Forgotten so that the queue is reported afresh if it is watched again.
      impl_->reportedQueues.erase(key);
    }
  }
  impl_->watched = std::move(watched);
  if (added) {
    impl_->wakeNow = true;
    impl_->work.notify_one();
  }
}

void CupsEventFeed::cancel(int jobId) {
  std::lock_guard lock(impl_->mutex);
  impl_->cancels.push_back(jobId);
  impl_->work.notify_one();
}

std::uint64_t CupsEventFeed::refresh() {
  std::lock_guard lock(impl_->mutex);
  impl_->work.notify_one();
  // Tickets count up from 1. Several refreshes asked before a round starts are answered together
  // by the highest one.
  return ++impl_->refreshAsked;
}

CupsEventFeed::Changes CupsEventFeed::take() {
  std::lock_guard lock(impl_->mutex);
  Changes changes = std::move(impl_->out);
  impl_->out = Changes{};
  // The ticket is carried over, so an empty batch still tells how far the refreshes have come.
  impl_->out.refreshed = impl_->refreshDone;
  changes.refreshed = impl_->refreshDone;
  return changes;
}

CupsEventFeed::Changes CupsEventFeed::wait(std::chrono::steady_clock::time_point until) {
  {
    std::unique_lock lock(impl_->mutex);
    // Returns at once after stop(), and with an empty batch when the time runs out.
    impl_->ready.wait_until(lock, until, [this] { return !impl_->out.empty() || impl_->stopped; });
  }
  return take();
}

void CupsEventFeed::setPace(Pace pace) {
  std::lock_guard lock(impl_->mutex);
  impl_->pace = pace;
  // Wakes the thread so that a sleep begun at the old pace is cut short.
  impl_->work.notify_one();
}

CupsEventFeed::Counters CupsEventFeed::counters() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->counters;
}

// Must not be called from the `changed` callback: that runs on the feed's thread, which cannot
// join itself. A round under way is finished first, so this can take as long as its requests.
void CupsEventFeed::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopped = true;
    impl_->work.notify_one();
    impl_->ready.notify_all();
  }
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace printagent
