// The live updates: the event streams the pages follow, their limits, and
// the notifier that watches the archive (or the primary and its replica)
// and tells each stream what its user may see changed.

#include <cstdio>
#include <limits>

#include "web/app.h"

namespace kelvo::web {

// A stream's place, taken when its request is answered, kept by the stream
// once its answer is sent, and given back when the answer never was.
class App::StreamPlace {
 public:
  StreamPlace(App& app, std::uint64_t ticket) : ticket(ticket), app_(app) {}
  ~StreamPlace() {
    if (attached) return;
    std::lock_guard lock(app_.streamsMutex_);
    std::erase_if(app_.streams_, [this](const Stream& s) { return s.ticket == ticket; });
  }
  StreamPlace(const StreamPlace&) = delete;
  StreamPlace& operator=(const StreamPlace&) = delete;

  const std::uint64_t ticket;
  bool attached = false;

 private:
  App& app_;
};

Response App::Live(const Request& request, const Access& access) {
  const std::string client = ClientAddress(request);
  std::string refusal;
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(streamsMutex_);
    std::erase_if(streams_, [](const Stream& s) { return s.stream && s.stream->Closed(); });
    std::size_t session = 0, user = 0, fromClient = 0;
    for (const Stream& s : streams_) {
      session += s.access.sessionHash == access.sessionHash;
      user += s.access.user.id == access.user.id;
      fromClient += s.client == client;
    }
    const auto tooMany = [](const std::string& whose, std::size_t most) {
      return "Za dużo stron na żywo otwartych " + whose + " (najwyżej " + std::to_string(most) +
             "). Zamknij niepotrzebne karty i odśwież stronę.\n";
    };
    if (session >= kStreamsPerSession)
      refusal = tooMany("w tej sesji", kStreamsPerSession);
    else if (user >= kStreamsPerUser)
      refusal = tooMany("przez tego użytkownika", kStreamsPerUser);
    else if (fromClient >= kStreamsPerClient)
      refusal = tooMany("z tego adresu", kStreamsPerClient);
    else if (streams_.size() >= kStreamsInAll)
      refusal = "Serwer ma otwartych najwięcej stron na żywo, ile może (" +
                std::to_string(kStreamsInAll) + "). Spróbuj za chwilę.\n";
    if (refusal.empty()) {
      ticket = ++lastTicket_;
      streams_.push_back({nullptr, access, client, ticket});
    } else {
      // Pages closed meanwhile are found out when their streams are sent
      // something: their places are free again for the next try.
      for (Stream& s : streams_)
        if (s.stream && (s.access.user.id == access.user.id || s.client == client))
          s.stream->Push(": ping\n\n");
    }
  }
  Response r;
  if (!refusal.empty()) {
    r.status = 429;
    r.Set("Content-Type", "text/plain; charset=utf-8");
    r.Set("Retry-After", "15");
    r.body = refusal;
    return r;
  }
  r.Set("Content-Type", "text/event-stream; charset=utf-8");
  r.Set("X-Accel-Buffering", "no");
  auto place = std::make_shared<StreamPlace>(*this, ticket);
  r.attach = [this, place](std::shared_ptr<EventStream> stream) {
    stream->Push("retry: 3000\n\n");
    std::lock_guard lock(streamsMutex_);
    for (Stream& s : streams_)
      if (s.ticket == place->ticket) {
        s.stream = std::move(stream);
        place->attached = true;
        return;
      }
    stream->Close();  // the server is stopping
  };
  return r;
}

std::size_t App::OpenStreams() {
  std::lock_guard lock(streamsMutex_);
  return streams_.size();
}

// Which panels changed since the last look, by their reading and event
// counts; the first look only notes them.
std::vector<std::int64_t> App::ChangedPanels() {
  std::vector<std::int64_t> changed;
  std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> now;
  for (const archive::PanelInfo& p : watch_->Panels()) now[p.id] = {p.readings, p.events};
  if (!watchPanels_.empty() || watchCount_)
    for (const auto& [id, counts] : now) {
      const auto before = watchPanels_.find(id);
      if (before == watchPanels_.end() || before->second != counts) changed.push_back(id);
    }
  watchPanels_ = std::move(now);
  ++generation_;  // the panel list is read again
  return changed;
}

void App::Tick() {
  CurrentGeneration();  // also keeps its connection's notifications read
  std::vector<std::int64_t> changed;
  if (!watch_) {
    try {
      watch_ = open_();
    } catch (const std::exception&) {
      // Tried again on the next tick.
    }
  }
  try {
    if (!watch_) {
      // Nothing to watch until the archive answers.
    } else if (config_.primary.empty()) {
      const std::uint64_t count = watch_->ChangeCount();
      if (!watchCount_ || count != *watchCount_) {
        changed = ChangedPanels();
        watchCount_ = count;
      }
    } else {
      // The primary says a change was committed; the replica shows it once
      // it has replayed the primary's log that far.
      if (!primaryWatch_) {
        archive::OpenOptions options;
        options.create = false;
        options.write = false;
        primaryWatch_ = archive::Archive::Open(archive::ParseLocation(config_.primary), options);
      }
      const std::uint64_t count = primaryWatch_->ChangeCount();
      if (!primaryCount_ || count != *primaryCount_) {
        replayAwaited_ = primaryWatch_->WalPosition().value_or(0);
        primaryCount_ = count;
      }
      if (!watchCount_) {
        // The pages show what the replica has now, however far behind it
        // is: what changes from here on is announced as it replays.
        ChangedPanels();
        watchCount_ = count;
      } else if (replayAwaited_ && watch_->WalPosition().value_or(0) >= *replayAwaited_) {
        replayAwaited_.reset();
        changed = ChangedPanels();
        watchCount_ = count;
      }
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kelvo-web: watching the archive: %s\n",
                 archive::MaskPassword(error.what()).c_str());
    watch_.reset();
    primaryWatch_.reset();
    primaryCount_.reset();
    // The next connection counts its notifications from nought: a count
    // no connection gives makes its first look compare the panels, so that
    // what was committed meanwhile is announced.
    if (watchCount_) watchCount_ = std::numeric_limits<std::uint64_t>::max();
  }

  const auto now = std::chrono::steady_clock::now();
  const bool ping = now - lastPing_ > std::chrono::seconds(15);
  {
    std::lock_guard lock(streamsMutex_);
    std::erase_if(streams_, [](const Stream& s) { return s.stream && s.stream->Closed(); });
    for (Stream& s : streams_) {
      if (!s.stream) continue;
      std::string ids;
      for (const std::int64_t id : changed) {
        if (!s.access.MaySee(id)) continue;
        if (!ids.empty()) ids += ',';
        ids += std::to_string(id);
      }
      if (!ids.empty()) s.stream->Push("event: panels\ndata: [" + ids + "]\n\n");
      if (ping) s.stream->Push(": ping\n\n");
    }
  }
  if (ping) lastPing_ = now;
  if (now - lastSessionCheck_ > std::chrono::seconds(5)) {
    lastSessionCheck_ = now;
    CheckStreamSessions();
  }
}

void App::CheckStreamSessions() {
  std::vector<std::string> hashes;
  {
    std::lock_guard lock(streamsMutex_);
    for (const Stream& s : streams_) hashes.push_back(s.access.sessionHash);
  }
  if (hashes.empty()) return;
  // A user disabled or given a new password (by kelvo-web user, another
  // process) has no sessions any more: their streams end.
  try {
    const std::set<std::string> alive = store_->ExistingSessions(hashes);
    std::lock_guard lock(streamsMutex_);
    for (Stream& s : streams_)
      if (s.stream && alive.count(s.access.sessionHash) == 0) s.stream->Close();
  } catch (const std::exception&) {
    // Checked again on a later tick.
  }
}

void App::StartNotifier() {
  notifier_ = std::thread([this] {
    while (!stop_) {
      Tick();
      std::unique_lock lock(notifierMutex_);
      notifierWake_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stop_.load(); });
    }
  });
}

void App::StopNotifier() {
  {
    std::lock_guard lock(notifierMutex_);
    stop_ = true;
  }
  notifierWake_.notify_all();
  if (notifier_.joinable()) notifier_.join();
  std::lock_guard lock(streamsMutex_);
  for (Stream& s : streams_)
    if (s.stream) s.stream->Close();
  streams_.clear();
}

}  // namespace kelvo::web
