#pragma once
// Feeds through the SP-API Feeds API: document, upload, feed, result.

#include "feeds/Feeds.h"

class LogBook;
class SpApiClient;

// The feed road of the SP-API gateway: createFeedDocument, the document uploaded to its pre-signed URL,
// createFeed with the marketplace and the feed options; the result by getFeed (processed or not yet) and
// getFeedDocument, its report downloaded (GZIP inflated) into the same reader as MWS's result.
class SpApiFeeds : public FeedGateway
{
public:
    SpApiFeeds(LogBook &log, SpApiClient &client) : m_log(log), m_client(client) {}

    Answer submit(const QString &feedType, const QByteArray &contentType, const QByteArray &document,
                  const QMap<QString, QString> &options) override;
    Answer result(const QString &feedId, const std::function<void(const QByteArray &)> &sink) override;

private:
    LogBook &m_log;
    SpApiClient &m_client;
};
