/*
 * Runs an httplib TLS server on a loopback port in a thread of its own and answers from scripted
 * data. A handler copies the request into a RecordedRequest, Impl::decide logs it and picks the
 * answer, and Impl::answer waits out the delay and sends a fixed, cut-off or streamed body.
 * Scripts, counters, fallback and log are shared by the server's threads and the test's, under one
 * mutex. The constructor returns only when the server is running; the destructor wakes delayed
 * answers before it stops and joins.
 */
#include "fake_https_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <thread>

namespace tesmera::fakes {
namespace {

bool iequals(const std::string& a, const std::string& b) {
  // The size test comes first because this form of std::equal reads as many characters from b as a
  // has. The casts are needed because tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

} // namespace

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name))
      return v;
  return std::nullopt;
}

struct FakeHttpsServer::Impl {
  Impl()
      : server(TestCertificates::for_this_run().cert_file.c_str(),
               TestCertificates::for_this_run().key_file.c_str()) {}

  httplib::SSLServer server;
  std::thread thread;

  mutable std::mutex mutex;
  std::condition_variable stopping_cv;
  bool stopping = false;
  std::map<std::pair<std::string, std::string>, std::vector<ScriptedAnswer>> scripts;
  // How many requests each script has already answered; it picks the next answer.
  std::map<std::pair<std::string, std::string>, std::size_t> served;
  std::function<ScriptedAnswer(const RecordedRequest&)> fallback;
  std::vector<RecordedRequest> requests;
  bool keep_bodies = true;

  ScriptedAnswer decide(const RecordedRequest& r) {
    // Copied under the lock but called after its release, so a fallback may itself use the
    // server's methods without deadlock, and a slow one does not hold up other requests.
    std::function<ScriptedAnswer(const RecordedRequest&)> decide_rest;
    {
      std::lock_guard lock(mutex);
      requests.push_back(r);
      // Only the logged copy loses its body; r keeps it for the fallback. clear() alone would
      // normally leave the memory allocated.
      if (!keep_bodies) {
        requests.back().body.clear();
        requests.back().body.shrink_to_fit();
      }
      const auto key = std::make_pair(r.method, r.path);
      auto it = scripts.find(key);
      if (it != scripts.end() && !it->second.empty()) {
        std::size_t& n = served[key];
        // With two answers, n = 0, 1, 2 picks entries 0, 1, 1. The reference points into scripts,
        // and the returned copy is made before the lock is released.
        const ScriptedAnswer& a = it->second[std::min(n, it->second.size() - 1)];
        ++n;
        return a;
      }
      decide_rest = fallback;
    }
    if (decide_rest)
      return decide_rest(r);
    return ScriptedAnswer{404, {}, "unscripted"};
  }

  void answer(const RecordedRequest& r, httplib::Response& res) {
    const ScriptedAnswer a = decide(r);
    if (a.delay.count() > 0) {
      // Waiting releases the mutex, so other requests are served during the delay. The predicate
      // ignores spurious wakeups and ends the wait at once if the server is already stopping.
      std::unique_lock lock(mutex);
      stopping_cv.wait_for(lock, a.delay, [&] { return stopping; });
    }
    res.status = a.status;
    std::string content_type = "text/plain";
    for (const auto& [k, v] : a.headers) {
      // Held back because the calls below take the content type as an argument of their own.
      if (iequals(k, "Content-Type"))
        content_type = v;
      else
        res.set_header(k, v);
    }
    // Tested before the other body forms, so filler_bytes and chunked have no effect on a dropped
    // answer. The 16 extra bytes keep the promised length above zero for an empty body.
    if (a.drop) {
      // Promise a body and deliver none: the client sees the connection cut mid-answer.
      res.set_content_provider(a.body.size() + 16, content_type,
                               [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      return;
    }
    if (a.filler_bytes == 0 && !a.chunked) {
      res.set_content(a.body, content_type);
      return;
    }
    // The provider runs after this function has returned and a is gone, so it shares ownership of
    // the body.
    auto body = std::make_shared<const std::string>(a.body);
    const std::uint64_t total = body->size() + a.filler_bytes;
    auto provide = [body, total](std::uint64_t offset, httplib::DataSink& sink) {
      static const std::string filler(64 * 1024, 'x');
      if (offset < body->size())
        return sink.write(body->data() + offset, body->size() - offset);
      // A 10-byte body with 100000 filler bytes goes out as 10, then 65536, then 34464 bytes. The
      // one static block is reused, so memory does not grow with the answer.
      return sink.write(filler.data(), std::min<std::uint64_t>(filler.size(), total - offset));
    };
    if (!a.chunked) {
      res.set_content_provider(total, content_type,
                               [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 return provide(offset, sink);
                               });
      return;
    }
    res.set_chunked_content_provider(content_type,
                                     [provide, total](std::size_t offset, httplib::DataSink& sink) {
                                       // No length is announced here, so the provider itself must
                                       // signal the end.
                                       if (offset >= total) {
                                         sink.done();
                                         return true;
                                       }
                                       return provide(offset, sink);
                                     });
  }

  static RecordedRequest record(const httplib::Request& req) {
    RecordedRequest r;
    r.method = req.method;
    r.target = req.target;
    r.path = req.path;
    for (const auto& [k, v] : req.headers)
      r.headers.emplace_back(k, v);
    return r;
  }
};

FakeHttpsServer::FakeHttpsServer() : impl_(std::make_unique<Impl>()) {
  // The handlers keep this reference. It stays valid because Impl lives on the heap and the
  // destructor joins the server thread before Impl is freed.
  Impl& s = *impl_;
  if (!s.server.is_valid())
    throw std::runtime_error("fake server: certificate not usable");
  auto plain = [&s](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r = Impl::record(req);
    r.body = req.body;
    s.answer(r, res);
  };
  // With a content reader httplib leaves req.body unfilled, so the body has to be collected here
  // before answering.
  auto with_reader = [&s](const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader& reader) {
    RecordedRequest r = Impl::record(req);
    if (req.is_multipart_form_data()) {
      // The reader hands parts over as they arrive; Request::files would sort them by name.
      r.multipart = true;
      reader(
          [&](const httplib::MultipartFormData& part) {
            r.parts.push_back({part.name, part.filename, part.content_type, {}});
            return true;
          },
          [&](const char* data, std::size_t n) {
            // A part's data may arrive in several pieces; they belong to the part opened last.
            r.parts.back().data.append(data, n);
            return true;
          });
    } else {
      reader([&](const char* data, std::size_t n) {
        r.body.append(data, n);
        return true;
      });
    }
    s.answer(r, res);
  };
  s.server.set_tcp_nodelay(true);
  // Matches every path, leaving the choice by path to Impl::decide.
  const std::string any = ".*";
  s.server.Get(any, plain);
  s.server.Options(any, plain);
  s.server.Post(any, with_reader);
  s.server.Put(any, with_reader);
  s.server.Patch(any, with_reader);
  s.server.Delete(any, with_reader);
  // The system picks a free port, so servers running side by side do not collide.
  port_ = s.server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0)
    throw std::runtime_error("fake server: cannot listen on 127.0.0.1");
  // listen_after_bind blocks until the server is stopped, hence the separate thread.
  s.thread = std::thread([&s] { s.server.listen_after_bind(); });
  // Without this wait, the destructor could call stop() on a server that has not started yet.
  while (!s.server.is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeHttpsServer::~FakeHttpsServer() {
  {
    // Set under the mutex so that a handler about to wait cannot miss the notification.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stopping_cv.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable())
    impl_->thread.join();
}

std::string FakeHttpsServer::origin() const {
  return "https://127.0.0.1:" + std::to_string(port_);
}

void FakeHttpsServer::script(const std::string& method, const std::string& path,
                             std::vector<ScriptedAnswer> answers) {
  std::lock_guard lock(impl_->mutex);
  // Replaces an earlier script for the same key and starts again at its first answer; one lock
  // covers both, so no request sees the new list with the old count.
  impl_->scripts[{method, path}] = std::move(answers);
  impl_->served[{method, path}] = 0;
}

void FakeHttpsServer::fallback(std::function<ScriptedAnswer(const RecordedRequest&)> decide) {
  std::lock_guard lock(impl_->mutex);
  impl_->fallback = std::move(decide);
}

void FakeHttpsServer::keep_bodies(bool keep) {
  std::lock_guard lock(impl_->mutex);
  impl_->keep_bodies = keep;
}

std::vector<RecordedRequest> FakeHttpsServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  // A copy, since handlers may append to the log at any moment.
  return impl_->requests;
}

std::size_t FakeHttpsServer::request_count() const {
  std::lock_guard lock(impl_->mutex);
  // Requests are logged before their delay, so one still waiting for its answer is already
  // counted.
  return impl_->requests.size();
}

} // namespace tesmera::fakes
