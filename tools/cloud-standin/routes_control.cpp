// The control interface that tests use: scripted faults and the request log. It is served
// beside the service's own routes, is never logged and never faulted.
//
//   POST   /__control/faults    {"method":"GET","path":"/version", and any of:
//                                "status":503, "body":"raw bytes", "headers":{"Location":"..."},
//                                "delay_ms":300, "drop_after":10, "times":1}
//          Without "status" the route answers itself after the delay; "drop_after" closes the
//          connection after that many bytes of the body; without "times" the fault stays.
//   DELETE /__control/faults    removes every fault
//   GET    /__control/requests  [{"method","target","headers","body"}] in the order received
//   DELETE /__control/requests  empties the log
//   POST   /__control/release   the record that GET /version answers from then on

#include "service.h"

namespace standin {

void add_control_routes(Service& service) {
  service.on_control("POST", "/__control/faults", [&service](const Request& req, Response& res) {
    auto body = Service::object_body(req, res);
    if (!body) return;
    Fault fault;
    fault.method = body->value("method", "GET");
    fault.path = body->value("path", "/");
    if (body->contains("status")) fault.status = (*body)["status"].get<int>();
    fault.body = body->value("body", "");
    fault.delay_ms = body->value("delay_ms", 0);
    if (body->contains("drop_after")) fault.drop_after = (*body)["drop_after"].get<std::size_t>();
    if (body->contains("times")) fault.times = (*body)["times"].get<int>();
    if (body->contains("headers"))
      for (const auto& [name, value] : (*body)["headers"].items()) fault.headers.emplace(name, value.get<std::string>());
    service.add_fault(std::move(fault));
    Service::reply(res, 200, Json::object());
  });
  service.on_control("DELETE", "/__control/faults", [&service](const Request&, Response& res) {
    service.clear_faults();
    Service::reply(res, 200, Json::object());
  });
  service.on_control("GET", "/__control/requests",
                     [&service](const Request&, Response& res) { Service::reply(res, 200, service.request_log()); });
  service.on_control("DELETE", "/__control/requests", [&service](const Request&, Response& res) {
    service.clear_request_log();
    Service::reply(res, 200, Json::object());
  });
}

}  // namespace standin
