/*
 * Serves HTTP with one request and one reply for each connection, answering in HTTP/1.0. I/O
 * threads run an asio context in which the acceptor and each connection have a strand of their
 * own; the program's handler runs on HandlerPool threads and its reply is posted back to the
 * connection's strand. Gate counts connections against a cap: past it, accepting lets go of a
 * client that has sent no whole request, and pauses when there is none. Call bind, then run or
 * start; stop ends the I/O loop before it closes the sockets, while close ends just the accepting.
 */
#include "common/http_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <exception>
#include <future>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "common/console.h"
#include "common/descriptor_limit.h"
#include "common/text.h"

namespace nimbulon::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

bool CaseLess::operator()(std::string_view a, std::string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // Folds A to Z alone, whatever the locale, and compares as unsigned char so that bytes
        // above 127 order the same on every platform. Neither of Host and host is less than the
        // other, so they are one key.
        const auto lx = static_cast<unsigned char>(x >= 'A' && x <= 'Z' ? x + 32 : x);
        const auto ly = static_cast<unsigned char>(y >= 'A' && y <= 'Z' ? y + 32 : y);
        return lx < ly;
    });
}

bool Request::has_header(std::string_view name) const {
    return headers.find(std::string(name)) != headers.end();
}

std::string Request::get_header_value(std::string_view name) const {
    const auto it = headers.find(std::string(name));
    return it == headers.end() ? std::string() : it->second;
}

void Response::set_header(std::string_view name, std::string value) {
    for (auto& [key, existing] : headers) {
        if (iequals_ascii(key, name)) {
            // The first match keeps its place and spelling and takes the new value, so setting a
            // header twice does not send it twice.
            existing = std::move(value);
            return;
        }
    }
    headers.emplace_back(std::string(name), std::move(value));
}

bool Response::has_header(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return iequals_ascii(h.first, name); });
}

std::string Response::get_header_value(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (iequals_ascii(key, name)) {
            return value;
        }
    }
    return {};
}

void Response::set_content(std::string content, std::string_view content_type) {
    set_header("Content-Type", std::string(content_type));
    set_header("Content-Length", std::to_string(content.size()));
    body = std::move(content);
}

void Response::set_shared_content(std::shared_ptr<const std::string> content,
                                  std::string_view content_type) {
    set_header("Content-Type", std::string(content_type));
    set_header("Content-Length", std::to_string(content ? content->size() : 0));
    // The plain body gives way: write sends the shared content in place of body when there is
    // some.
    body.clear();
    shared_body = std::move(content);
}

std::string http_date(std::chrono::system_clock::time_point when) {
    // The English names are spelled out because strftime would follow the locale. Time 0 has
    // tm_wday 4 and tm_mon 0 and gives Thu, 01 Jan 1970 00:00:00 GMT.
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} GMT", kDays[tm.tm_wday % 7],
                       tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour,
                       tm.tm_min, tm.tm_sec);
}

namespace {

std::string text(beast::string_view view) {
    return std::string(view.data(), view.size());
}

std::string reason_phrase(int status) {
    const std::string reason = text(bhttp::obsolete_reason(static_cast<bhttp::status>(status)));
    return reason == "<unknown-status>" ? std::string("Unknown") : reason;
}

}  // namespace

// Adds no Content-Length itself: that comes from the response's content setters. A reply without
// one still has an end, since an HTTP/1.0 body then runs until the connection closes.
std::string response_head(const Response& response, std::string_view server_name) {
    std::string out = fmt::format("HTTP/1.0 {} {}\r\nServer: {}\r\nDate: {}\r\n", response.status,
                                  reason_phrase(response.status), server_name,
                                  http_date(std::chrono::system_clock::now()));
    for (const auto& [name, value] : response.headers) {
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    }
    out += "\r\n";
    return out;
}

Response error_response(int status, std::string_view message) {
    const std::string title = fmt::format("{} {}", status, reason_phrase(status));
    Response r;
    r.status = status;
    r.set_header("Connection", "close");
    r.set_content(fmt::format("<!DOCTYPE html>\n<html><head><title>{0}</title></head>\n"
                              "<body><h1>{0}</h1><p>{1}</p></body></html>\n",
                              title, message),
                  "text/html; charset=utf-8");
    return r;
}

namespace {

void default_failure_report(const Request& request, std::string_view what) {
    console_error_line(
        fmt::format("Exception occurred during processing of request from {}:{} ({} {}): {}",
                    request.remote_addr, request.remote_port, repair_utf8(request.method),
                    repair_utf8(request.target), repair_utf8(what)));
}

// Handler threads, started when needed up to a cap; requests beyond it wait
// in order. Shutting down drops what waits and joins what runs.
class HandlerPool {
  public:
    explicit HandlerPool(std::size_t max_threads) : max_(std::max<std::size_t>(1, max_threads)) {}
    ~HandlerPool() { shutdown(); }

    void submit(std::function<void()> job) {
        // Starts a thread when none is idle and the cap allows it; otherwise the job waits in
        // jobs_. After shutdown a job is dropped without notice.
        std::unique_lock<std::mutex> lock(mutex_);
        if (closed_) {
            return;
        }
        jobs_.push_back(std::move(job));
        if (idle_ == 0 && threads_.size() < max_) {
            try {
                threads_.emplace_back([this] { work(); });
                // No notify is needed: the new thread checks jobs_ before it sleeps.
                return;
            } catch (const std::system_error&) {
                if (!threads_.empty()) {
                    return;  // a running thread takes it later
                }
                std::function<void()> now = std::move(jobs_.back());
                jobs_.pop_back();
                // The job may call submit itself, which would deadlock if mutex_ were still held.
                lock.unlock();
                now();  // no thread at all: run it here
                return;
            }
        }
        changed_.notify_one();
    }

    void shutdown() {
        // The threads are swapped out and joined without the lock, because work needs mutex_ to
        // see closed_ and leave. A second call finds no threads and has nothing to join. Jobs
        // already running are waited for, however long they take.
        std::vector<std::thread> threads;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
            jobs_.clear();
            threads.swap(threads_);
        }
        changed_.notify_all();
        for (std::thread& t : threads) {
            if (t.get_id() == std::this_thread::get_id()) {
                t.detach();
            } else {
                t.join();
            }
        }
    }

  private:
    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ++idle_;
            changed_.wait(lock, [this] { return closed_ || !jobs_.empty(); });
            --idle_;
            if (closed_) {
                return;
            }
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            try {
                job();
            } catch (...) {
            }
            // Frees what the job captured, possibly the last hold on a connection, before the lock
            // is taken again. That connection's destructor calls into Gate and should not run
            // under mutex_.
            job = nullptr;
            lock.lock();
        }
    }

    const std::size_t max_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool closed_ = false;
};

// Counts open connections for the accept loop; outlives the server's parts
// because the connections hold it.
struct Gate {
    std::mutex mutex;
    std::size_t open = 0;
    std::size_t closing = 0;        // let go to make room, not yet gone
    std::function<void()> on_free;  // resumes a paused accept loop

    // Called once by each Connection's destructor. The callback is copied under the lock and
    // called after it, so resuming does not hold up other connections.
    void release(bool was_let_go) {
        std::function<void()> resume;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            // A connection that was let go leaves open minus closing unchanged when it ends: 101
            // open and 1 closing make 100, and so do 100 open and 0 closing.
            --open;
            if (was_let_go)
                --closing;
            resume = on_free;
        }
        if (resume) {
            resume();
        }
    }
};

}  // namespace

struct Server::Impl {
    Impl(Handler h, ServerOptions o)
        : handler(std::move(h)),
          options(std::move(o)),
          gate(std::make_shared<Gate>()),
          acceptor(asio::make_strand(io)),
          pool(options.handler_threads) {
        if (!options.report_failure) {
            options.report_failure = default_failure_report;
        }
        // Well below what the descriptor limit leaves, so the program's own
        // files and threads never find the table full.
        cap = std::max<std::size_t>(
            1, std::min(options.max_connections, connection_budget(descriptor_limit())));
    }

    class Connection;

    void accept();
    void resume_accept();
    bool let_oldest_waiting_go();
    void close_all();

    Handler handler;
    ServerOptions options;
    std::shared_ptr<Gate> gate;
    asio::io_context io;
    tcp::acceptor acceptor;
    // Held while the acceptor is closed outside the I/O threads.
    std::mutex acceptor_close_mutex;
    int port = 0;
    // A descriptor limit of 1024 leaves 768 for connections, so a max_connections of 5000 gives a
    // cap of 768, and one of 500 gives 500.
    std::size_t cap = 0;
    bool accept_paused = false;  // on the acceptor's strand

    std::mutex connections_mutex;
    // Oldest first, as accept appends. The weak pointers keep nothing alive; a connection lives
    // through the callbacks and jobs that hold it.
    std::list<std::weak_ptr<Connection>> connections;

    std::mutex state_mutex;
    std::condition_variable state_changed;
    bool running = false;
    bool stopped = false;
    std::thread own_thread;

    HandlerPool pool;  // last: joined first
};

// One client from accept to close. phase_ goes from kIdle through kReading, kHandling, kWriting
// and kDraining to kClosed; a refusal skips kHandling, and errors, timeouts or a server stop can
// lead to kClosed early. State is handled on the connection's strand, apart from waiting_ and
// let_go_, which the acceptor's side also touches, and request_, which a pool thread uses during
// kHandling. The asynchronous callbacks hold a shared pointer, so the object ends once no
// operation or job refers to it.
class Server::Impl::Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(Impl& server, tcp::socket socket)
        : server_(server),
          gate_(server.gate),
          socket_(std::move(socket)),
          timer_(socket_.get_executor()) {}

    ~Connection() { gate_->release(let_go_); }

    void start() {
        boost::system::error_code ec;
        const tcp::endpoint peer = socket_.remote_endpoint(ec);
        if (!ec) {
            remote_addr_ = peer.address().to_string();
            remote_port_ = peer.port();
        }
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(server_.options.max_header));
        // The body's size is checked after the program's own check.
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        phase_ = Phase::kIdle;
        arm(server_.options.idle_timeout);
        // Waits for data without reading it, so idle_timeout covers a silent client and
        // read_timeout starts at the first byte. shared_from_this needs an owning shared_ptr, so
        // this cannot be done in the constructor.
        socket_.async_wait(
            tcp::socket::wait_read,
            [self = shared_from_this()](boost::system::error_code e) { self->on_first_byte(e); });
    }

    // Ends the connection at once (server stop); on the connection's strand.
    void close() {
        // Set before the cancellations: callbacks still on their way check phase_ and leave the
        // connection alone.
        phase_ = Phase::kClosed;
        boost::system::error_code ec;
        timer_.cancel();
        socket_.close(ec);
    }

    tcp::socket& socket() { return socket_; }

    // True while no whole request has come in: such a connection may be let
    // go to make room for a new one.
    bool waiting_for_request() const { return waiting_.load(); }
    // Marks it let go (once) and closes it on its own strand.
    bool let_go() {
        bool expected = true;
        // Races with the exchange in handle, and one of the two wins: either the request goes to a
        // handler or the connection is let go, not both.
        if (!waiting_.compare_exchange_strong(expected, false))
            return false;
        let_go_ = true;
        // The caller is on the acceptor's strand, while the socket belongs to this connection's. A
        // refusal already being written is left to finish.
        asio::post(socket_.get_executor(), [self = shared_from_this()] {
            if (self->phase_ == Phase::kIdle || self->phase_ == Phase::kReading)
                self->close();
        });
        return true;
    }

  private:
    enum class Phase { kIdle, kReading, kHandling, kWriting, kDraining, kClosed };

    void arm(std::chrono::milliseconds timeout) {
        // Setting a new expiry cancels the wait before it, whose callback then arrives with an
        // error and is ignored. One timer thus serves the phases in turn.
        timer_.expires_after(timeout);
        timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
            if (!ec) {
                self->on_timeout();
            }
        });
    }

    void on_timeout() {
        switch (phase_) {
            case Phase::kIdle:
            case Phase::kWriting:
            case Phase::kDraining:
                close();
                break;
            case Phase::kReading: {
                boost::system::error_code ec;
                // Calls off the pending read; its callback finds phase_ no longer at kReading and
                // returns.
                socket_.cancel(ec);
                refuse(error_response(408, "The request did not arrive in time."), {});
                break;
            }
            // handle cancels the timer, yet an expiry already queued can still arrive. A handler
            // has no time limit, so nothing is done.
            case Phase::kHandling:
            case Phase::kClosed:
                break;
        }
    }

    void on_first_byte(boost::system::error_code ec) {
        if (phase_ != Phase::kIdle) {
            return;
        }
        if (ec) {
            close();
            return;
        }
        phase_ = Phase::kReading;
        arm(server_.options.read_timeout);
        bhttp::async_read_header(socket_, buffer_, *parser_,
                                 [self = shared_from_this()](boost::system::error_code e,
                                                             std::size_t) { self->on_header(e); });
    }

    // The status for a head the parser refused.
    int parse_refusal(boost::system::error_code ec) const {
        if (ec == bhttp::error::header_limit) {
            // The parser consumes the request line once it is whole: a target
            // means the excess is in a header line (431), none that the
            // request line itself is what did not end (414 when long).
            if (!parser_->get().target().empty())
                return 431;
            const std::string_view seen(static_cast<const char*>(buffer_.data().data()),
                                        buffer_.data().size());
            const std::size_t line_end = seen.find("\r\n");
            // With max_request_line at 4000, 5000 bytes without a line end give 414, while a line
            // that ended at 3000 gives 431.
            const bool long_line = line_end == std::string_view::npos
                                       ? seen.size() > server_.options.max_request_line
                                       : line_end > server_.options.max_request_line;
            return long_line ? 414 : 431;
        }
        return 400;
    }

    void on_header(boost::system::error_code ec) {
        if (phase_ != Phase::kReading) {
            return;
        }
        if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
            ec == asio::error::eof || ec == asio::error::connection_reset ||
            ec == asio::error::operation_aborted) {
            close();
            return;
        }
        if (ec) {
            const int status = parse_refusal(ec);
            std::string message = fmt::format("The request could not be read ({}).", ec.message());
            if (status == 414) {
                message = "The request line is too long.";
            } else if (status == 431) {
                message = "The request's headers are too large.";
            } else if (ec == bhttp::error::bad_content_length) {
                message = "Content-Length is not a whole number.";
            }
            refuse(error_response(status, message), {});
            return;
        }
        const auto& head = parser_->get();
        request_.method = text(head.method_string());
        request_.target = text(head.target());
        request_.version = head.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
        request_.remote_addr = remote_addr_;
        request_.remote_port = remote_port_;
        for (const auto& field : head) {
            request_.headers.emplace(text(field.name_string()), text(field.value()));
        }
        // The 10 covers two spaces and the eight characters of the version: GET /a HTTP/1.1 is 3 +
        // 2 + 10 = 15.
        const std::size_t line = request_.method.size() + request_.target.size() + 10;
        if (line > server_.options.max_request_line) {
            refuse(error_response(414, "The request line is too long."), request_.method);
            return;
        }
        // The check sees the head alone: request_.body is still empty, and 0 lets the request
        // pass. It comes before the 411 and 413 tests, so when several refusals apply the
        // program's own is the one sent.
        if (server_.options.check) {
            if (const int status = server_.options.check(request_); status != 0) {
                refuse(error_response(status, refusal_message(status)), request_.method);
                return;
            }
        }
        // A chunked body gives no size in advance, so the max_body test below could not judge it.
        if (parser_->chunked() || request_.has_header("Transfer-Encoding")) {
            refuse(error_response(411, "Send the body with a Content-Length."), request_.method);
            return;
        }
        const boost::optional<std::uint64_t> length = parser_->content_length();
        // The announced length is judged before the rest of the body is read, so an oversized one
        // is not taken into memory.
        if (length && *length > server_.options.max_body) {
            refuse(error_response(413, "The request body is too large."), request_.method);
            return;
        }
        if (parser_->is_done()) {
            handle();
            return;
        }
        bhttp::async_read(socket_, buffer_, *parser_,
                          [self = shared_from_this()](boost::system::error_code e, std::size_t) {
                              self->on_body(e);
                          });
    }

    std::string refusal_message(int status) const {
        switch (status) {
            case 501:
                return fmt::format("Unsupported method ('{}').", repair_utf8(request_.method));
            case 413:
                return "The request body is too large.";
            case 403:
                return "This request is not allowed.";
            default:
                return "The request is refused.";
        }
    }

    void on_body(boost::system::error_code ec) {
        if (phase_ != Phase::kReading) {
            return;
        }
        if (ec == bhttp::error::body_limit) {
            refuse(error_response(413, "The request body is too large."), request_.method);
            return;
        }
        if (ec) {
            close();  // the client went away before its body was in
            return;
        }
        handle();
    }

    void handle() {
        // The exchange also takes the connection off the candidates for let_oldest_waiting_go, so
        // a request that is being answered is not dropped for a new client.
        if (!waiting_.exchange(false)) {
            close();  // let go just now to make room
            return;
        }
        phase_ = Phase::kHandling;
        timer_.cancel();
        // The body is moved out before the reset destroys the parser. The job holds self, so the
        // connection outlives its wait in the pool; if the pool is shut down first, dropping the
        // job drops that hold.
        request_.body = std::move(parser_->get().body());
        parser_.reset();
        server_.pool.submit([self = shared_from_this()] { self->run_handler(); });
    }

    // On a handler thread.
    void run_handler() {
        // Calls the handler and builds the reply's head here, so that slow work stays off the I/O
        // threads; the finished Outgoing then goes back to the strand.
        Response response;
        try {
            server_.handler(request_, response);
        } catch (...) {
            server_.options.report_failure(request_, failure_text(std::current_exception()));
            // Whatever the handler had filled in before it threw is discarded, its after_reply
            // actions included. The 500 goes out with no body.
            response = Response{};
            response.status = 500;
        }
        // The body goes out as it is, after the head: a large reply is
        // never held twice.
        auto out = std::make_shared<Outgoing>();
        out->head = response_head(response, server_.options.server_name);
        // A HEAD reply keeps the Content-Length of the body it leaves out.
        if (request_.method != "HEAD") {
            out->body = std::move(response.body);
            out->shared = std::move(response.shared_body);
        }
        auto after =
            std::make_shared<std::vector<std::function<void()>>>(std::move(response.after_reply));
        response = Response{};
        asio::post(socket_.get_executor(),
                   [self = shared_from_this(), out, after] { self->write(out, after); });
    }

    void refuse(const Response& response, std::string_view method) {
        // Replies from the strand itself, without the pool, so refusals go out even when the
        // handler threads are all busy. Clearing waiting_ keeps the connection from being let go
        // while the reply is written.
        waiting_ = false;
        auto out = std::make_shared<Outgoing>();
        out->head = response_head(response, server_.options.server_name);
        if (method != "HEAD")
            out->body = response.body;
        write(out, nullptr);
    }

    // The write callback holds this by shared pointer, since asio copies the buffer descriptions
    // and not the bytes they point to.
    struct Outgoing {
        std::string head, body;
        std::shared_ptr<const std::string> shared;  // sent in place of body
    };

    void write(const std::shared_ptr<Outgoing>& out,
               const std::shared_ptr<std::vector<std::function<void()>>>& after) {
        if (phase_ == Phase::kClosed) {
            // The after_reply actions run even when the connection has closed and nothing was
            // sent, and likewise after a failed write.
            run_after(after);
            return;
        }
        phase_ = Phase::kWriting;
        arm(server_.options.write_timeout);
        const std::array<asio::const_buffer, 2> buffers{
            asio::buffer(out->head), asio::buffer(out->shared ? *out->shared : out->body)};
        asio::async_write(
            socket_, buffers,
            [self = shared_from_this(), out, after](boost::system::error_code ec, std::size_t) {
                self->run_after(after);
                self->written(ec);
            });
    }

    void run_after(const std::shared_ptr<std::vector<std::function<void()>>>& after) {
        if (after && !after->empty()) {
            // One job runs the actions in order on a pool thread, away from the I/O threads; one
            // that throws does not stop the next. refuse passes a null list.
            server_.pool.submit([after] {
                for (auto& action : *after) {
                    try {
                        action();
                    } catch (...) {
                    }
                }
            });
        }
    }

    // The reply is out: end our side, then wait briefly for the client to
    // close, so request bytes it still sends do not turn into a reset that
    // could destroy the reply before it is read.
    void written(boost::system::error_code ec) {
        if (phase_ == Phase::kClosed) {
            return;
        }
        if (ec) {
            close();
            return;
        }
        boost::system::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        phase_ = Phase::kDraining;
        // Armed once for the whole drain, so a client that keeps sending is cut off after a second
        // all the same.
        arm(std::chrono::milliseconds(1000));
        drain();
    }

    void drain() {
        socket_.async_read_some(
            asio::buffer(drain_buffer_),
            [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                if (self->phase_ != Phase::kDraining) {
                    return;
                }
                if (ec) {
                    self->close();
                } else {
                    self->drain();
                }
            });
    }

    Impl& server_;
    std::shared_ptr<Gate> gate_;
    tcp::socket socket_;
    asio::steady_timer timer_;
    beast::flat_buffer buffer_;
    std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
    Request request_;
    std::string remote_addr_;
    int remote_port_ = 0;
    Phase phase_ = Phase::kIdle;
    std::atomic<bool> waiting_{true};
    bool let_go_ = false;  // set before the close is posted, read in the destructor
    std::array<char, 4096> drain_buffer_{};
};

// At the cap the connection that has waited longest without a whole request
// makes room, so a new request is served however many clients sit idle or
// trickle bytes. On the acceptor's strand.
bool Server::Impl::let_oldest_waiting_go() {
    const std::lock_guard<std::mutex> lock(connections_mutex);
    for (auto it = connections.begin(); it != connections.end();) {
        auto c = it->lock();
        if (!c) {
            it = connections.erase(it);
            continue;
        }
        if (c->waiting_for_request()) {
            {
                const std::lock_guard<std::mutex> gate_lock(gate->mutex);
                // Counted before let_go, because the connection may close and run release at once
                // on another thread, and closing would then drop below zero. It is taken back when
                // let_go finds that the connection no longer waits.
                ++gate->closing;
            }
            if (c->let_go()) {
                connections.erase(it);
                return true;
            }
            const std::lock_guard<std::mutex> gate_lock(gate->mutex);
            --gate->closing;
        }
        ++it;
    }
    return false;
}

void Server::Impl::accept() {
    {
        // One past the cap is a connection that found nobody to displace.
        const std::lock_guard<std::mutex> lock(gate->mutex);
        // With a cap of 100 the 101st client is still accepted. If a waiting one is let go for it,
        // 101 - 1 is not above 100 and accepting goes on; if none can be, 101 is above it and
        // accepting pauses until a release.
        if (gate->open - gate->closing > cap) {
            accept_paused = true;  // all are being answered; the backlog holds the rest
            return;
        }
    }
    acceptor.async_accept(
        asio::make_strand(io), [this](boost::system::error_code ec, tcp::socket socket) {
            if (!acceptor.is_open()) {
                return;
            }
            if (!ec) {
                bool over = false;
                {
                    const std::lock_guard<std::mutex> lock(gate->mutex);
                    // Counted before the Connection exists, as its destructor takes the count
                    // back.
                    ++gate->open;
                    over = gate->open - gate->closing > cap;
                }
                if (over) {
                    let_oldest_waiting_go();  // before the new one is listed
                }
                auto connection = std::make_shared<Connection>(*this, std::move(socket));
                {
                    const std::lock_guard<std::mutex> lock(connections_mutex);
                    // Forget connections that have ended.
                    connections.remove_if([](const auto& w) { return w.expired(); });
                    connections.push_back(connection);
                }
                asio::dispatch(connection->socket().get_executor(),
                               [connection] { connection->start(); });
            } else if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space) {
                // Out of descriptors: make room where we can and try again
                // shortly rather than spin.
                let_oldest_waiting_go();
                // The callback captures the timer's own pointer, since destroying a timer cancels
                // its wait.
                auto timer = std::make_shared<asio::steady_timer>(acceptor.get_executor(),
                                                                  std::chrono::milliseconds(50));
                timer->async_wait([this, timer](boost::system::error_code) { accept(); });
                return;
            }
            accept();
        });
}

void Server::Impl::resume_accept() {
    // release calls this from whatever thread ends a connection, so the work is posted:
    // accept_paused is read and written on the acceptor's strand. Nothing happens unless accepting
    // is paused, and accept tests the count afresh.
    asio::post(acceptor.get_executor(), [this] {
        if (accept_paused && acceptor.is_open()) {
            accept_paused = false;
            accept();
        }
    });
}

void Server::Impl::close_all() {
    // The pointers are collected under the lock and the connections closed after it. close touches
    // the sockets directly from the calling thread, so this is for a time when no I/O thread runs.
    std::vector<std::shared_ptr<Connection>> open;
    {
        const std::lock_guard<std::mutex> lock(connections_mutex);
        for (const auto& w : connections) {
            if (auto c = w.lock()) {
                open.push_back(std::move(c));
            }
        }
        connections.clear();
    }
    for (const auto& c : open) {
        c->close();
    }
}

Server::Server(Handler handler, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(handler), std::move(options))) {}

// Nothing may leave a destructor: a failure to stop is dropped, and the
// handler threads are waited for all the same, as they use this server.
Server::~Server() {
    try {
        stop();
    } catch (...) {
    }
    try {
        impl_->pool.shutdown();
    } catch (...) {
    }
    try {
        const std::lock_guard<std::mutex> lock(impl_->gate->mutex);
        // The callback holds a plain pointer to Impl, and a connection that ends later would still
        // call it through the shared gate.
        impl_->gate->on_free = nullptr;
    } catch (...) {
    }
}

void Server::bind(const std::string& host, int port) {
    boost::system::error_code ec;
    tcp::resolver resolver(impl_->io);
    const auto found = resolver.resolve(
        host, std::to_string(port), tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec || found.empty()) {
        throw std::system_error(ec.value(), std::system_category(),
                                fmt::format("cannot resolve {}", host));
    }
    const tcp::endpoint endpoint = found.begin()->endpoint();
    tcp::acceptor& a = impl_->acceptor;
    auto fail = [&](const char* what) {
        const boost::system::error_code failure = ec;
        boost::system::error_code ignored;
        a.close(ignored);
        throw std::system_error(failure.value(), std::system_category(),
                                fmt::format("cannot {} {}:{}", what, host, port));
    };
    if (a.open(endpoint.protocol(), ec)) {
        fail("open a socket for");
    }
    // Address reuse only: a second copy of the program must not share the port.
    if (a.set_option(asio::socket_base::reuse_address(true), ec)) {
        fail("set address reuse for");
    }
    if (a.bind(endpoint, ec)) {
        fail("bind");
    }
    if (a.listen(impl_->options.backlog, ec)) {
        fail("listen on");
    }
    // Port 0 lets the system choose, so the real number is read back.
    impl_->port = a.local_endpoint(ec).port();
}

int Server::port() const {
    return impl_->port;
}

void Server::run() {
    Impl& s = *impl_;
    {
        const std::lock_guard<std::mutex> lock(s.state_mutex);
        if (s.stopped || s.running) {
            return;
        }
        s.running = true;
    }
    {
        const std::lock_guard<std::mutex> lock(s.gate->mutex);
        s.gate->on_free = [impl = impl_.get()] { impl->resume_accept(); };
    }
    asio::post(s.acceptor.get_executor(), [&s] {
        if (s.acceptor.is_open()) {
            s.accept();
        }
    });
    // Without the guard io.run would return whenever nothing is pending, as can happen while
    // accepting is paused and handlers work. With it the loop goes on until stop.
    auto guard = asio::make_work_guard(s.io);
    std::vector<std::thread> others;
    // The calling thread is one of the io_threads, so a value of 4 starts three more. When a
    // thread cannot be started, the server runs with fewer.
    for (std::size_t i = 1; i < std::max<std::size_t>(1, s.options.io_threads); ++i) {
        try {
            others.emplace_back([&s] { s.io.run(); });
        } catch (const std::system_error&) {
            break;
        }
    }
    s.io.run();
    // running turns false after these joins, which is what lets stop close the sockets from its
    // own thread.
    for (std::thread& t : others) {
        t.join();
    }
    {
        const std::lock_guard<std::mutex> lock(s.gate->mutex);
        s.gate->on_free = nullptr;
    }
    {
        const std::lock_guard<std::mutex> lock(s.state_mutex);
        s.running = false;
    }
    s.state_changed.notify_all();
}

void Server::start() {
    // Returns without waiting for the loop to run. bind has to come first, since run begins
    // accepting only if the acceptor is open.
    impl_->own_thread = std::thread([this] { run(); });
}

void Server::stop() {
    // Waits until the I/O threads have left the loop, so it must be called from a thread that is
    // not one of them. Handlers may still be running afterwards; replies they post to the stopped
    // loop are not sent.
    Impl& s = *impl_;
    {
        std::unique_lock<std::mutex> lock(s.state_mutex);
        s.stopped = true;
        // A loop that is just starting may not yet see the stop: ask again
        // until it has ended.
        while (s.running) {
            s.io.stop();
            // The wait gives up state_mutex meanwhile, which run needs to set running to false.
            s.state_changed.wait_for(lock, std::chrono::milliseconds(20));
        }
    }
    if (s.own_thread.joinable() && s.own_thread.get_id() != std::this_thread::get_id()) {
        s.own_thread.join();
    }
    // No I/O thread runs now: the sockets may be closed from here (another
    // thread's close() may be closing the acceptor at the same moment).
    {
        const std::lock_guard<std::mutex> lock(s.acceptor_close_mutex);
        boost::system::error_code ignored;
        s.acceptor.close(ignored);
    }
    s.close_all();
}

void Server::close() {
    // Ends accepting; connections already open go on, and run continues until stop.
    Impl& s = *impl_;
    bool running = false;
    {
        const std::lock_guard<std::mutex> lock(s.state_mutex);
        running = s.running;
    }
    if (running) {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> closed = done->get_future();
        asio::post(s.acceptor.get_executor(), [&s, done] {
            boost::system::error_code ignored;
            s.acceptor.close(ignored);
            done->set_value();
        });
        // The wait is bounded, since a loop that stops now might not run the posted close. done is
        // shared so that a late one can still set it.
        closed.wait_for(std::chrono::seconds(2));
    } else {
        const std::lock_guard<std::mutex> lock(s.acceptor_close_mutex);
        boost::system::error_code ignored;
        s.acceptor.close(ignored);
    }
}

std::string failure_text(std::exception_ptr failure) {
    try {
        // Rethrowing is how the text behind an exception_ptr is reached. The pointer must hold an
        // exception, as rethrowing a null one is undefined.
        std::rethrow_exception(std::move(failure));
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace nimbulon::http
