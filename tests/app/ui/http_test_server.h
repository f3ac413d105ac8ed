// A scripted HTTP server for tests: listens on 127.0.0.1 at a port the system gives, answers each
// path as its route says (a body, a status, a redirect, a stall, a dropped connection) and
// records the requests. Runs in the test's thread, served by whatever event loop is running.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <map>
#include <string>
#include <vector>

namespace kestrova::app_tests {

class THttpTestServer : public QObject {
 public:
  struct TRoute {
    enum TKind { Answer, Redirect, Stall, Drop, NoLength };
    TKind Kind = Answer;
    int Status = 200;
    QByteArray Body;        // Answer, NoLength, Drop (the part sent before the connection drops)
    QByteArray Location;    // Redirect
    qint64 DeclaredLength = -1;  // Drop: the length announced
    QByteArray Reason;      // the status line's reason phrase; empty: the usual one
  };

  THttpTestServer() {
    QObject::connect(&FServer, &QTcpServer::newConnection, this, [this] { Accept(); });
    FServer.listen(QHostAddress::LocalHost, 0);
  }

  bool Listening() const { return FServer.isListening(); }
  quint16 Port() const { return FServer.serverPort(); }
  QString Host() const { return "127.0.0.1:" + QString::number(Port()); }
  QString Url(const QString& path) const { return "http://" + Host() + path; }

  void Route(const std::string& path, TRoute route) { FRoutes[path] = std::move(route); }
  // Forgets every route (each path then answers 404) and the requests.
  void Reset() {
    FRoutes.clear();
    Requests.clear();
  }
  void Answer(const std::string& path, const QByteArray& body, int status = 200) {
    TRoute route;
    route.Status = status;
    route.Body = body;
    Route(path, route);
  }
  // /hopN redirects to /hop(N-1), and /hop1 to the target path.
  void RedirectChain(int hops, const std::string& target) {
    for (int n = 1; n <= hops; ++n) {
      TRoute route;
      route.Kind = TRoute::Redirect;
      route.Status = 302;
      route.Location = n == 1 ? QByteArray::fromStdString(target) : QByteArray("/hop") + QByteArray::number(n - 1);
      Route("/hop" + std::to_string(n), route);
    }
  }

  // The raw requests received, in order.
  std::vector<QByteArray> Requests;

 private:
  void Accept() {
    while (QTcpSocket* socket = FServer.nextPendingConnection()) {
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
        QByteArray& buffer = FBuffers[socket];
        buffer.append(socket->readAll());
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        const QByteArray request = buffer.left(end + 4);
        buffer.remove(0, end + 4);
        Requests.push_back(request);
        Serve(*socket, request);
      });
      QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
        FBuffers.erase(socket);
        socket->deleteLater();
      });
    }
  }

  static QByteArray StatusLine(int status, const QByteArray& given = {}) {
    const char* reason = status == 200 ? "OK" : status == 302 ? "Found" : status == 404 ? "Not Found" : "Error";
    return "HTTP/1.1 " + QByteArray::number(status) + " " + (given.isEmpty() ? QByteArray(reason) : given) + "\r\n";
  }

  void Serve(QTcpSocket& socket, const QByteArray& request) {
    const QByteArray line = request.left(request.indexOf("\r\n"));
    const QList<QByteArray> parts = line.split(' ');
    const std::string path = parts.size() >= 2 ? parts[1].toStdString() : "";
    const auto found = FRoutes.find(path);
    TRoute route;
    if (found == FRoutes.end()) {
      route.Status = 404;
      route.Body = "<html><body>Not here</body></html>";
    } else {
      route = found->second;
    }
    switch (route.Kind) {
      case TRoute::Answer:
        socket.write(StatusLine(route.Status, route.Reason) + "Content-Type: text/xml\r\nContent-Length: " +
                     QByteArray::number(route.Body.size()) + "\r\n\r\n" + route.Body);
        break;
      case TRoute::Redirect:
        socket.write(StatusLine(route.Status) + "Location: " + route.Location + "\r\nContent-Length: 0\r\n\r\n");
        break;
      case TRoute::Stall:
        break;  // says nothing and keeps the connection open
      case TRoute::Drop:
        socket.write(StatusLine(200) + "Content-Length: " + QByteArray::number(route.DeclaredLength) + "\r\n\r\n" +
                     route.Body);
        socket.flush();
        socket.disconnectFromHost();
        break;
      case TRoute::NoLength:
        socket.write(StatusLine(route.Status) + "Connection: close\r\n\r\n" + route.Body);
        socket.flush();
        socket.disconnectFromHost();
        break;
    }
  }

  std::map<std::string, TRoute> FRoutes;
  std::map<QTcpSocket*, QByteArray> FBuffers;
  // Last, so that its sockets go before the maps their handlers use.
  QTcpServer FServer;
};

}  // namespace kestrova::app_tests
