// SPDX-License-Identifier: Apache-2.0
#include "broker/BrokerIntake.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "broker/BrokerJobRoad.h"
#include "broker/BrokerMessages.h"
#include "broker/MqttClient.h"
#include "broker/SeenJobs.h"
#include "platform/AlternateSignalStack.h"
#include "printing/PDFPrinter.h"

namespace printagent {

namespace {

// Takes print requests from an MQTT broker, hands them to the job road and publishes what becomes
// of them. onMessage() decodes a request and answers it, or passes it to submit(), which checks
// for repeats, finds the printer and submits the job with a listener. Job events and printer
// readiness come back through the outbox, whose single thread records and publishes them in order.
// The mutex in Shared guards the unfinished jobs and the known readiness, which the client's
// callbacks and the outbox thread both use. start() wires these parts together before connecting,
// and stop() closes the outbox last.
bool isEnding(JobEvent::State state) {
  return state == JobEvent::State::refused || state == JobEvent::State::completed ||
         state == JobEvent::State::failed || state == JobEvent::State::canceled ||
         state == JobEvent::State::expired;
}

// Where the answers to one request go.
struct Destination {
  std::string topic;
  // Sent back unchanged with each answer, so that the requester can match it to its request.
  std::optional<std::string> correlationData;
};

// What the tracker's threads hand to the intake: a job's event, or the printers' readiness.
// Listeners hold the outbox weakly, so nothing they do reaches an intake that has stopped.
struct Outbox {
  // Carries one of two things: with an id, the event, ending and destination fields count; without
  // one, printers and initial do.
  struct Item {
    std::string id;  // empty: a readiness change
    std::string event;
    bool ending = false;
    Destination destination;
    std::vector<PrinterReadiness> printers;
    bool initial = false;
  };

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Item> items;
  bool closed = false;

  void push(Item item) {
    {
      std::lock_guard lock(mutex);
      // Checked under the mutex that stop() holds to set it, so nothing is queued after the
      // closing.
      if (closed) return;
      items.push_back(std::move(item));
    }
    wake.notify_one();
  }
};

}  // namespace

struct BrokerIntake::Shared {
  // Must stay declared before topics and seen: members are initialised in declaration order, and
  // both are built from options after opts has been moved from.
  Options options;
  BrokerTopics topics;
  std::string host;
  BrokerJobRoad road;
  SeenJobs seen;
  StatusChanged statusChanged;
  std::unique_ptr<MqttClient> client;
  std::shared_ptr<Outbox> outbox = std::make_shared<Outbox>();
  std::thread outboxThread;
  std::shared_ptr<void> printerWatch;
  std::string lastStatus;  // on the client's thread

  std::mutex mutex;  // guards the fields below
  struct Unfinished {
    JobTracker::JobId number = 0;  // 0 until submitted
    Destination destination;
  };
  // Maps a request's id to the tracker's number, which cancel needs. An entry is made before the
  // job is submitted and goes once its ending event has been published, or at once when the
  // submission fails.
  std::map<std::string, Unfinished> unfinished;
  // The readiness of every configured type, once the tracker has told it.
  std::optional<std::vector<PrinterReadiness>> printers;
  std::vector<Destination> printersAsked;  // "printers" requests before that

  Shared(Options opts, PrintHandoff handoff, StatusChanged changed)
      : options(std::move(opts)),
        topics(BrokerTopics::of(options.settings.topicPrefix, options.settings.station)),
        road(std::move(handoff)),
        seen(options.seenJobsFile),
        statusChanged(std::move(changed)) {
    const auto address = parseBrokerUrl(options.settings.url);
    // A URL that cannot be parsed is shown whole in the status text.
    host = address ? address->host : options.settings.url;
  }

  void publish(const Destination& destination, std::string payload, bool retain = false) {
    MqttMessage message;
    message.topic = destination.topic;
    message.payload = std::move(payload);
    message.retain = retain;
    message.correlationData = destination.correlationData;
    message.contentType = "application/json";
    client->publish(message);
  }

  void onConnection(const MqttClient::Connection& connection) {
    std::string status = connection.connected
                             ? "Connected to " + host + " as " + options.settings.station
                             : "Not connected to " + host + " as " + options.settings.station +
                                   ": " + connection.problem;
    if (connection.connected) {
      // The readiness told while the connection was down may not have reached the broker.
      std::string all;
      {
        // Only the encoding is done under the lock; the text is published after it is released.
        std::lock_guard lock(mutex);
        if (printers) all = encodePrinterEvents(*printers, true).front();
      }
      if (!all.empty()) publish(Destination{topics.printers, std::nullopt}, std::move(all), true);
    }
    // Repeated attempts that fail with the same problem are reported once. The readiness above is
    // published on every connected call, even if the status text is the same.
    if (status == lastStatus) return;
    lastStatus = status;
    if (statusChanged) statusChanged(status);
  }

  void onMessage(const MqttMessage& message) {
    if (message.topic != topics.requests) return;
    // Answers go to the response topic the request names, or else to the common events topic.
    Destination destination{message.responseTopic.empty() ? topics.events : message.responseTopic,
                            message.correlationData};
    JobsDecoded decoded = decodeBrokerRequest(message);
    if (!decoded.request) {
      // Without an id the answer cannot be a job event, so a general error is sent; with one, the
      // job is reported as refused.
      if (decoded.id.empty()) {
        publish(destination, encodeJobsError(decoded.error));
      } else {
        publish(
            destination,
            encodeJobEvent(decoded.id,
                           JobEvent{JobEvent::State::refused, 0, 0, {}, std::move(decoded.error)}));
      }
      return;
    }
    JobsRequest& request = *decoded.request;
    switch (request.op) {
      case JobsRequest::Op::printers: {
        std::lock_guard lock(mutex);
        // The check and the parking share one lock with updatePrinters(), so a request cannot slip
        // in between the first readiness and the answering of the parked ones.
        if (!printers) {
          printersAsked.push_back(std::move(destination));
          return;
        }
        publish(destination, encodePrinterEvents(*printers, true).front());
        return;
      }
      case JobsRequest::Op::cancel: {
        JobTracker::JobId number = 0;
        {
          std::lock_guard lock(mutex);
          const auto found = unfinished.find(request.id);
          if (found != unfinished.end()) number = found->second.number;
        }
        // The number is 0 for an unknown or ended job and for one whose submission has not
        // returned yet; all of these get the same error, as does a job the road no longer cancels.
        if (number == 0 || !road.cancel(number)) {
          publish(destination, encodeJobsError("No unfinished job has the id " + request.id));
        }
        return;  // the job's "canceled" event answers
      }
      case JobsRequest::Op::submit:
      case JobsRequest::Op::kickDrawer:
        submit(std::move(request), std::move(destination), message.expiryInterval);
        return;
    }
  }

  void submit(JobsRequest request, Destination destination,
              std::optional<std::uint32_t> messageExpiry) {
    // Copied because request is moved into road.submit() below, while the id is still needed after
    // that.
    const std::string id = request.id;
    // Delivery is at least once: a job seen before is answered, never printed again.
    if (const auto last = seen.lastEvent(id)) {
      // A job that is recorded but has no event yet gets no answer here; its events go to the
      // destination of the first delivery.
      if (!last->empty()) publish(destination, *last);
      return;
    }
    // A refusal is the job's last event: recorded, so a delivery again gets it again.
    const auto refuse = [&](std::string reason) {
      const std::string refusal =
          encodeJobEvent(id, JobEvent{JobEvent::State::refused, 0, 0, {}, std::move(reason)});
      seen.record(id, refusal);
      publish(destination, refusal);
    };
    auto printer = road.printerFor(request.type);
    if (!printer) return refuse("No matched printer: " + request.type);
    // The drawer may be asked for by a request of its own or as an option of a print job. Both
    // this check and the one for the printer come before the reservation, so a refusal does not
    // wait for the budget.
    if ((request.op == JobsRequest::Op::kickDrawer || request.options.kickDrawer) &&
        !printer->drivesCashDrawer()) {
      return refuse("Not a raw ESC/POS printer: " + request.type);
    }
    // Waits (holding the next messages back at the broker) while the budget is full.
    auto reservation = road.reserve(request.document.size() + request.url.size());
    // Recorded before the submission, so that a copy of the message handled later is caught by the
    // check at the top instead of printing again. A job still waiting for its reservation is not
    // marked yet.
    seen.record(id, "");
    // A job lives no longer than its message would have: what is left of the message's expiry
    // bounds expireAfter.
    std::optional<std::chrono::milliseconds> expireAfter;
    if (request.expireAfterSeconds) {
      expireAfter = std::chrono::seconds(*request.expireAfterSeconds);
    }
    if (messageExpiry) {
      // An interval of 0 counts as 1 second. The shorter limit wins: expireAfter of 600 seconds
      // with 45 left on the message gives 45. With neither given, expireAfter stays empty.
      const std::chrono::milliseconds left =
          std::chrono::seconds(std::max<std::uint32_t>(1, *messageExpiry));
      expireAfter = expireAfter ? std::min(*expireAfter, left) : left;
    }
    {
      std::lock_guard lock(mutex);
      // Entered before the submission, because the job's events may reach the outbox thread before
      // road.submit() has returned.
      unfinished[id] = Unfinished{0, destination};
    }
    // Captures copies and a weak pointer, not this. It only encodes and queues the event, leaving
    // the recording and publishing to the outbox thread.
    JobListener listener = [weak = std::weak_ptr<Outbox>(outbox), id,
                            destination](const JobEvent& event) {
      auto box = weak.lock();
      if (!box) return;
      Outbox::Item item;
      item.id = id;
      item.event = encodeJobEvent(id, event);
      item.ending = isEnding(event.state);
      item.destination = destination;
      box->push(std::move(item));
    };
    const JobTracker::JobId number =
        road.submit(std::move(request), std::move(printer), std::move(reservation), expireAfter,
                    std::move(listener));
    // The job was not taken, so the entry made above is withdrawn. The failure is recorded like a
    // refusal: a repeated delivery gets it again.
    if (number == 0) {
      {
        std::lock_guard lock(mutex);
        unfinished.erase(id);
      }
      const std::string failed = encodeJobEvent(
          id, JobEvent{JobEvent::State::failed, 0, 0, "agent-stopped", "The agent is stopping"});
      seen.record(id, failed);
      publish(destination, failed);
      return;
    }
    std::lock_guard lock(mutex);
    // A quick job may have ended already and had its entry erased. Using find() keeps it gone,
    // where operator[] would bring it back with nothing left to remove it.
    if (const auto found = unfinished.find(id);
        found != unfinished.end() && found->second.number == 0) {
      found->second.number = number;
    }
  }

  // The outbox's thread: records and publishes what the tracker told, in order.
  void runOutbox() {
    const AlternateSignalStack signalStack;
    for (;;) {
      Outbox::Item item;
      {
        std::unique_lock lock(outbox->mutex);
        outbox->wake.wait(lock, [&] { return outbox->closed || !outbox->items.empty(); });
        // An empty queue here means the outbox is closed. Items queued before the closing are
        // still handled first.
        if (outbox->items.empty()) return;
        item = std::move(outbox->items.front());
        outbox->items.pop_front();
      }
      if (item.id.empty()) {
        updatePrinters(std::move(item.printers), item.initial);
        continue;
      }
      // Recorded before publish(), which takes the event's text by move. A repeated request that
      // arrives after the answer then finds this event or a later one.
      seen.record(item.id, item.event);
      publish(item.destination, std::move(item.event));
      if (item.ending) {
        std::lock_guard lock(mutex);
        // From here on a cancel for this id is answered with an error.
        unfinished.erase(item.id);
      }
    }
  }

  void updatePrinters(std::vector<PrinterReadiness> changed, bool initial) {
    std::vector<Destination> asked;
    std::string all;
    {
      std::lock_guard lock(mutex);
      // The first report, or one marked initial, replaces the whole list. Later ones are merged by
      // type: with A and B known, a change of B and C keeps A, replaces B and appends C.
      if (initial || !printers) {
        printers = std::move(changed);
      } else {
        for (PrinterReadiness& printer : changed) {
          const auto found = std::find_if(
              printers->begin(), printers->end(),
              [&](const PrinterReadiness& known) { return known.type == printer.type; });
          if (found != printers->end()) {
            *found = std::move(printer);
          } else {
            printers->push_back(std::move(printer));
          }
        }
      }
      // The whole list is encoded even if one printer changed, because a retained message replaces
      // the one before it on the topic and must stand on its own.
      all = encodePrinterEvents(*printers, true).front();
      // Taken and emptied in one step under the lock, so each parked request is answered once.
      asked = std::exchange(printersAsked, {});
    }
    publish(Destination{topics.printers, std::nullopt}, all, true);
    for (const Destination& destination : asked) publish(destination, all);
  }

  void start() {
    MqttClient::Options clientOptions;
    const BrokerSettings& settings = options.settings;
    const auto address = parseBrokerUrl(settings.url);
    // If the URL cannot be parsed, host, port and tls keep the defaults of the client's options.
    if (address) {
      clientOptions.host = address->host;
      clientOptions.port = address->port;
      clientOptions.tls = address->tls;
    }
    clientOptions.caFile = settings.caFile.string();
    clientOptions.certificateFile = settings.certificateFile.string();
    clientOptions.keyFile = settings.keyFile.string();
    clientOptions.username = settings.username;
    clientOptions.password = options.password;
    // Stable across restarts, so that the broker keeps the station's session and its queue.
    clientOptions.clientId = "print-agent-" + settings.station;
    clientOptions.maxPacketSize = options.maxPacketSize;
    // The will is published by the broker itself when the connection is lost without a normal
    // disconnect, so the status topic tells of it even if the agent has died.
    clientOptions.willTopic = topics.status;
    clientOptions.willPayload = "offline";
    clientOptions.birthPayload = "online";
    clientOptions.subscriptions = {topics.requests};
    MqttClient::Callbacks callbacks;
    callbacks.connectionChanged = [this](const MqttClient::Connection& connection) {
      onConnection(connection);
    };
    callbacks.message = [this](const MqttMessage& message) { onMessage(message); };
    // Created here but started last: the outbox thread and the printer watch lead to publish(),
    // which dereferences client, so it must exist before them.
    client = std::make_unique<MqttClient>(std::move(clientOptions), std::move(callbacks));
    outboxThread = std::thread([this] { runOutbox(); });
    printerWatch =
        road.watchPrinters([weak = std::weak_ptr<Outbox>(outbox)](
                               const std::vector<PrinterReadiness>& changed, bool initial) {
          auto box = weak.lock();
          if (!box) return;
          Outbox::Item item;
          item.printers = changed;
          item.initial = initial;
          box->push(std::move(item));
        });
    client->start();
  }

  void stop() {
    // The sources stop before the outbox is closed, so events they queue while stopping are still
    // recorded. The destructor calls this again after an explicit stop, so each step has to bear
    // being repeated.
    road.stop();
    printerWatch.reset();
    if (client) client->stop();
    {
      // Set under the mutex so that the outbox thread cannot miss the wake between testing its
      // condition and going to sleep. The lock is released before the join, since that thread
      // needs it to finish.
      std::lock_guard lock(outbox->mutex);
      outbox->closed = true;
    }
    outbox->wake.notify_all();
    if (outboxThread.joinable()) outboxThread.join();
  }
};

BrokerIntake::BrokerIntake(Options options, PrintHandoff handoff, StatusChanged statusChanged)
    : shared_(std::make_shared<Shared>(std::move(options), std::move(handoff),
                                       std::move(statusChanged))) {}

BrokerIntake::~BrokerIntake() {
  stop();
}

void BrokerIntake::start() {
  // The client is not cleared by stop(), so a second start does nothing, even after a stop.
  if (!shared_->client) shared_->start();
}

void BrokerIntake::stop() {
  shared_->stop();
}

}  // namespace printagent
