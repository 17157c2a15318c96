#include "tools/korctl/ServeRoutes.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <chrono>
#include <memory>

#include "tools/korctl/ServePage.h"

namespace korctl {
namespace {

using Clock = std::chrono::steady_clock;

const auto kHeartbeat = std::chrono::seconds(15);
const size_t kMaxNickname = 255;
const char kJsonType[] = "application/json; charset=utf-8";

void SendDocument(httplib::Response& response, int status, const nlohmann::ordered_json& doc) {
    response.status = status;
    response.set_content(JsonText(doc, 2) + "\n", kJsonType);
}

void SendError(httplib::Response& response, int status, const std::string& what) {
    SendDocument(response, status, {{"error", what}});
}

// Digests of equal length compared in constant time: neither the token's length nor
// how much of it a guess got right shows in the time of the answer.
bool SameToken(const std::string& given, const std::string& token) {
    unsigned char a[SHA256_DIGEST_LENGTH];
    unsigned char b[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(given.data()), given.size(), a);
    SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), b);
    return CRYPTO_memcmp(a, b, sizeof a) == 0;
}

// The printer named by the path's first group; answers 404 and gives -1 when none.
int FindPrinter(FleetHub& hub, const httplib::Request& request, httplib::Response& response) {
    std::string name = request.matches[1];
    int printer = hub.Find(name);
    if (printer < 0) {
        SendError(response, 404, "no printer '" + name + "'");
    }
    return printer;
}

void ServeEvents(FleetHub& hub, const httplib::Request& request, httplib::Response& response) {
    uint64_t after = hub.NewestEvent();
    if (request.has_header("Last-Event-ID")) {
        try {
            after = ParseNumber(request.get_header_value("Last-Event-ID"), UINT64_MAX,
                                "Last-Event-ID", kordlls::common::Radix::kDecimal);
        } catch (const UsageError& error) {
            SendError(response, 400, error.what());
            return;
        }
    }
    if (!hub.TakeStream()) {
        response.set_header("Retry-After", "10");
        SendError(
            response, 503,
            "too many event streams are open (" + std::to_string(FleetHub::kMaxStreams) + ")");
        return;
    }
    // The stream's place is given back when the last copy of its provider goes.
    struct Stream {
        Stream(FleetHub& h, uint64_t a) : hub(h), after(a) {}
        ~Stream() { hub.ReleaseStream(); }
        Stream(const Stream&) = delete;
        Stream& operator=(const Stream&) = delete;
        FleetHub& hub;
        uint64_t after;
        Clock::time_point spoke = Clock::now();
        bool greeted = false;
    };
    auto stream = std::make_shared<Stream>(hub, after);
    response.set_header("Cache-Control", "no-store");
    response.set_chunked_content_provider(
        "text/event-stream", [&hub, stream](size_t, httplib::DataSink& sink) {
            std::string out;
            if (!stream->greeted) {
                // Reconnect soon after a drop; the comment shows the stream is open.
                out = "retry: 2000\n: connected\n\n";
                stream->greeted = true;
            } else {
                for (const ServerEvent& event :
                     hub.EventsAfter(stream->after, std::chrono::seconds(1))) {
                    out += "id: " + std::to_string(event.id) + "\nevent: " + event.type +
                           "\ndata: " + event.data + "\n\n";
                    stream->after = event.id;
                }
            }
            if (hub.Stopping() || !sink.is_writable()) {
                return false;
            }
            if (out.empty() && Clock::now() - stream->spoke >= kHeartbeat) {
                out = ": heartbeat\n\n";
            }
            if (out.empty()) {
                return true;
            }
            stream->spoke = Clock::now();
            return sink.write(out.data(), out.size());
        });
}

void SetNickname(FleetHub& hub, const std::string& token, const httplib::Request& request,
                 httplib::Response& response) {
    if (token.empty()) {
        response.set_header("Allow", "GET");
        SendError(response, 405, "the server is read-only: it was started without --token-file");
        return;
    }
    std::string authorization = request.get_header_value("Authorization");
    const std::string scheme = "Bearer ";
    if (authorization.rfind(scheme, 0) != 0) {
        response.set_header("WWW-Authenticate", "Bearer");
        SendError(response, 401, "the token is needed: Authorization: Bearer TOKEN");
        return;
    }
    if (!SameToken(authorization.substr(scheme.size()), token)) {
        SendError(response, 403, "the token is wrong");
        return;
    }
    int printer = FindPrinter(hub, request, response);
    if (printer < 0) {
        return;
    }
    std::string id = request.matches[2];
    if (ParseNumber(id, 0xFFFF, "information id") != zepwire::kNickNameInfo) {
        response.set_header("Allow", "GET");
        SendError(response, 405, "only information 5, the nickname, can be written");
        return;
    }
    nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("nickname") || !body["nickname"].is_string()) {
        SendError(response, 400, "the body is a JSON object with the nickname as \"nickname\"");
        return;
    }
    std::string nickname = body["nickname"];
    if (nickname.size() > kMaxNickname || nickname.find('\0') != std::string::npos) {
        SendError(response, 400, "a nickname has at most 255 bytes and no zero byte");
        return;
    }
    UINT netType = 0;
    LONG result = hub.SetNickname(printer, nickname, netType);
    if (result != 0) {
        SendError(response, 502, WithCode("writing the nickname failed", result));
        return;
    }
    SendDocument(response, 200,
                 {{"port_name", hub.Name(printer)},
                  {"id", zepwire::kNickNameInfo},
                  {"net_type", netType},
                  {"length", nickname.size() + 1}});
}

}  // namespace

void AddRoutes(httplib::Server& server, FleetHub& hub, const std::string& token) {
    server.set_default_headers({{"Content-Security-Policy", "default-src 'self'"},
                                {"X-Content-Type-Options", "nosniff"},
                                {"Referrer-Policy", "no-referrer"},
                                {"Cache-Control", "no-store"}});
    for (const PageFile& file : PageFiles()) {
        server.Get(file.path, [&file](const httplib::Request&, httplib::Response& response) {
            response.set_content(file.content, file.type);
        });
    }
    server.Get("/api/v1/printers", [&hub](const httplib::Request&, httplib::Response& response) {
        SendDocument(response, 200, hub.Printers());
    });
    server.Get(R"(/api/v1/printers/([^/]+))",
               [&hub](const httplib::Request& request, httplib::Response& response) {
                   int printer = FindPrinter(hub, request, response);
                   if (printer >= 0) {
                       SendDocument(response, 200, hub.Status(printer));
                   }
               });
    server.Get(R"(/api/v1/printers/([^/]+)/netinfo/([^/]+))",
               [&hub](const httplib::Request& request, httplib::Response& response) {
                   int printer = FindPrinter(hub, request, response);
                   if (printer < 0) {
                       return;
                   }
                   USHORT id = static_cast<USHORT>(
                       ParseNumber(request.matches[2], 0xFFFF, "information id"));
                   NetInfoReading reading = hub.NetInfo(printer, id);
                   if (reading.result != 0) {
                       SendError(response, 502,
                                 WithCode("reading information " + HexValue(id, 1) + " of " +
                                              reading.label + " failed",
                                          reading.result));
                       return;
                   }
                   SendDocument(response, 200, NetInfoDocument(reading));
               });
    server.Put(R"(/api/v1/printers/([^/]+)/netinfo/([^/]+))",
               [&hub, token](const httplib::Request& request, httplib::Response& response) {
                   SetNickname(hub, token, request, response);
               });
    server.Get("/api/v1/events",
               [&hub](const httplib::Request& request, httplib::Response& response) {
                   ServeEvents(hub, request, response);
               });
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& response, std::exception_ptr thrown) {
            try {
                std::rethrow_exception(thrown);
            } catch (const UsageError& error) {
                SendError(response, 400, error.what());
            } catch (const Failure& error) {
                SendError(response, 502, error.what());
            } catch (const std::exception& error) {
                SendError(response, 500, error.what());
            }
        });
    server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
        if (response.body.empty()) {
            SendError(response, response.status,
                      "the request was refused (HTTP " + std::to_string(response.status) + ")");
        }
    });
}

}  // namespace korctl
