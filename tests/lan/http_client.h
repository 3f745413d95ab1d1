#pragma once
// A plain HTTP/1.1 client on a raw socket, so that tests send request targets exactly as
// written and read answers at their own pace.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <string>

namespace test {

struct HttpReply {
  int status = 0;                             // 0: no answer
  std::string error;                          // the connect error's text
  std::map<std::string, std::string> headers;  // lower-case names
  std::string head;
  std::string body;
};

// Connects, sends "METHOD TARGET" with the extra header lines, and reads the answer to its
// end; `after_head` runs once the head is in, before the body is read.
inline HttpReply http(const std::string& ip, std::uint16_t port, const std::string& method, const std::string& target,
                      const std::string& extra_headers = "", const std::function<void()>& after_head = {}) {
  HttpReply reply;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    reply.error = std::strerror(errno);
    ::close(fd);
    return reply;
  }
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: " + ip + "\r\nConnection: close\r\n" +
                        extra_headers + "\r\n";
  (void)!::write(fd, request.data(), request.size());
  std::string data;
  char buffer[65536];
  bool head_done = false;
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
    if (!head_done && data.find("\r\n\r\n") != std::string::npos) {
      head_done = true;
      if (after_head) after_head();
    }
  }
  ::close(fd);
  auto end = data.find("\r\n\r\n");
  if (end == std::string::npos) return reply;
  reply.head = data.substr(0, end);
  reply.body = data.substr(end + 4);
  reply.status = std::stoi(reply.head.substr(9, 3));
  std::size_t at = reply.head.find("\r\n");
  while (at != std::string::npos) {
    std::size_t next = reply.head.find("\r\n", at + 2);
    std::string line = reply.head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      reply.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    at = next;
  }
  return reply;
}

}  // namespace test
