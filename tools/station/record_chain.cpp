/*
 * Keeps a hash chain per station over flash records and checks it. Each record's chain value is
 * the hex SHA-256 of the previous chain value of its station (the station name before the first),
 * followed by its fields, each length-prefixed. RecordChain gives a record its sequence number and
 * chain through linked, and must be told through kept once the record is stored. ChainVerifier
 * takes records in stored order, tracks each station's last chain and next number, and keeps only
 * the first break it finds. verdict turns that into one sentence.
 */
#include "tools/station/record_chain.h"

#include "tools/station/counted.h"
#include "tools/station/record_sql.h"

#include <QCryptographicHash>

namespace {

// The "n:" byte-count prefix fixes field boundaries: "ab","c" hashes as "2:ab1:c" and "a","bc" as
// "1:a2:bc". NUL characters become U+FFFD before encoding.
void add_field(QCryptographicHash& hash, QString text)
{
    text.replace(QChar(0), QChar(0xfffd));
    const QByteArray bytes = text.toUtf8();
    hash.addData(QByteArray::number(bytes.size()) + ":");
    hash.addData(bytes);
}

QString describe(const FlashRecord& r)
{
    return QString("record %1 (%2 %3, started %4)")
        .arg(r.id)
        .arg(r.station, r.unit, iso_utc(r.started));
}

} // namespace

// The previous value goes in without a prefix. The field list and its order define every chain
// value, so changing either makes all stored chains fail to verify. A missing exit status hashes
// as an empty field, and the chain value itself is left out.
QString chain_of(const QString& previous, const FlashRecord& r)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(previous.toUtf8());
    for (const QString& field : {r.station,
                                 r.unit,
                                 r.port,
                                 r.adapter,
                                 iso_utc(r.started),
                                 iso_utc(r.ended),
                                 QString::number(r.seconds, 'f', 3),
                                 QString(r.passed ? "pass" : "fail"),
                                 r.exit_status ? QString::number(*r.exit_status) : QString(),
                                 r.reason,
                                 r.uploads,
                                 r.answers,
                                 r.journal,
                                 r.key,
                                 r.images,
                                 r.script_sha256,
                                 r.kestrin_version,
                                 r.station_version,
                                 r.serial,
                                 QString::number(r.chain_seq)})
        add_field(hash, field);
    return hash.result().toHex();
}

RecordChain::RecordChain(QString station, std::optional<ChainLink> last)
    : previous_(std::move(station))
{
    // Without a last link the chain starts from the station name, and next_seq_ keeps its initial
    // value.
    if (last) {
        previous_ = last->chain;
        next_seq_ = last->seq + 1;
    }
}

// const, so calling it twice gives the same number; only kept advances the chain.
FlashRecord RecordChain::linked(FlashRecord record) const
{
    record.chain_seq = next_seq_;
    record.chain = chain_of(previous_, record);
    return record;
}

void RecordChain::kept(const FlashRecord& record)
{
    previous_ = record.chain;
    next_seq_ = record.chain_seq + 1;
}

void ChainVerifier::take(const FlashRecord& record)
{
    ++records_;
    // The station entry is made even after a break, so every station seen is still counted.
    const bool first_of_station = !stations_.contains(record.station);
    Station& station = stations_[record.station];
    if (first_of_station)
        station.previous = record.station;
    if (broken_)
        return;
    const auto breaks = [&](const QString& what) {
        broken_ = ChainBreak{record.id, record.station, what};
    };
    // Records without a chain are accepted only while the station's next number is still 1, that
    // is, before its first chained record.
    if (record.chain.isEmpty()) {
        if (station.next_seq == 1)
            ++unchained_; // from before the station's records were chained
        else
            breaks(describe(record) +
                   " has no chain: it was inserted among the station's chained records");
        return;
    }
    // With next_seq 3, a record numbered 5 reports records 3 to 4 as removed, and a record
    // numbered 2 reports being out of order after record 2. With the number right, the recomputed
    // hash must match.
    if (record.chain_seq > station.next_seq)
        breaks(QString("the station's records %1 to %2, before %3, were removed")
                   .arg(station.next_seq)
                   .arg(record.chain_seq - 1)
                   .arg(describe(record)));
    else if (record.chain_seq < station.next_seq)
        breaks(
            QString("%1 is out of order: it is the station's record %2, but stands after record %3")
                .arg(describe(record))
                .arg(record.chain_seq)
                .arg(station.next_seq - 1));
    else if (chain_of(station.previous, record) != record.chain)
        breaks(describe(record) + ": a field of it, or of the station's record before it, was "
                                  "changed after it was recorded");
    // The station advances even when this record broke the chain, though broken_ stops every later
    // check.
    station.previous = record.chain;
    station.next_seq = record.chain_seq + 1;
}

QString ChainVerifier::verdict() const
{
    // Only the first break is reported; otherwise the counts, plus how many records predate
    // chaining.
    if (broken_)
        return "the chain of " + broken_->station + "'s records breaks: " + broken_->what;
    QString text = counted(records_, "record", "records") + " of " +
                   counted(stations(), "station", "stations") + ": intact";
    if (unchained_ > 0)
        text += QString(" (%1 of them from before records were chained)").arg(unchained_);
    return text;
}
