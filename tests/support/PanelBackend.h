#pragma once

#include "support/FakeBackend.h"

#include <QList>
#include <QPair>
#include <QString>

namespace testsupport {

// What the panel's tests ask of the fake backend, by the endpoint texts the screens use.
class PanelBackend {
public:
    using Query = QList<QPair<QString, QString>>;

    PanelBackend() { backend_.useAsBackend(); }

    FakeBackend& fake() { return backend_; }

    // Answers every later request to `endpoint` with `body`.
    void answer(const QString& endpoint, const QString& body) {
        backend_.script(endpoint.toStdString(), FakeBackend::Script{body.toStdString()});
    }
    // Requests to `endpoint` get no answer before the client gives up.
    void neverAnswer(const QString& endpoint) {
        backend_.script(endpoint.toStdString(), FakeBackend::Script::delayed(std::chrono::seconds(30), {}));
    }
    // Holds the default answer to `endpoint` back until release().
    void holdBack(const QString& endpoint) {
        FakeBackend::Request request;
        request.path = endpoint.toStdString();
        backend_.script(endpoint.toStdString(),
                        FakeBackend::Script::delayed(std::chrono::seconds(30), FakeBackend::defaultReply(request)));
    }
    void release() { backend_.releaseDelays(); }
    void answerNormally() { backend_.resetScripts(); }

    int count(const QString& endpoint) const { return backend_.count(endpoint.toStdString()); }
    // The decoded queries of the requests to `endpoint`, each sorted by name.
    QList<Query> queriesTo(const QString& endpoint) const {
        QList<Query> out;
        for (const FakeBackend::Request& request : backend_.requests(endpoint.toStdString())) {
            Query query;
            for (const auto& [name, value] : request.query) {
                query.append({QString::fromStdString(name), QString::fromStdString(value)});
            }
            out.append(query);
        }
        return out;
    }
    bool anyRequest() const { return !backend_.requests().empty(); }

private:
    FakeBackend backend_;
};

}  // namespace testsupport
