/*
 * Computes and checks the SHA-256 chain of a station's records. chain_of() hashes the previous
 * chain, then each field with its length in front. RecordChain holds where one station's chain
 * stands, for the store to link a record with linked() and then move on with kept(). ChainVerifier
 * takes records one by one, keeps a Station entry per station name, and stops checking at the
 * first break or gap, which broken() and verdict() then put into words.
 */
#include "station/records/record_chain.h"

#include "station/records/counted.h"
#include "station/records/record_sql.h"

#include <QCryptographicHash>

namespace {

// The length prefix keeps fields apart: "ab","c" hashes 2:ab1:c and "a","bc" hashes 1:a2:bc. The
// length counts UTF-8 bytes, so "é" is written 2:. NULs are replaced before encoding, so a text
// read back from either database gives the same bytes.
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

QString chain_of(const QString& previous, const FlashRecord& r)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(previous.toUtf8());
    for (const QString& field :
         {r.station, r.unit, r.port, r.adapter, iso_utc(r.started), iso_utc(r.ended),
          QString::number(r.seconds, 'f', 3), QString(r.passed ? "pass" : "fail"),
          r.exit_status ? QString::number(*r.exit_status) : QString(), r.reason, r.uploads,
          r.answers, r.journal, r.key, r.images, r.script_sha256, r.kestrin_version,
          r.station_version, r.serial})
        add_field(hash, field);
    // Records of a release name it, and records of units given values name those after it; the
    // chains of the records kept before releases and values read on.
    const bool values = !r.values.isEmpty();
    // All three release fields go in as soon as any of the four is set, even the empty ones, so a
    // record with values but no release still hashes three empty release fields.
    if (values || !r.release.isEmpty() || !r.release_sha256.isEmpty() ||
        !r.release_signer.isEmpty())
        for (const QString& field : {r.release, r.release_sha256, r.release_signer})
            add_field(hash, field);
    if (values)
        add_field(hash, r.values);
    // The number comes last, so a record given another number no longer matches its chain.
    add_field(hash, QString::number(r.chain_seq));
    return hash.result().toHex();
}

RecordChain::RecordChain(QString station, std::optional<ChainLink> last)
    : previous_(std::move(station))
{
    // Without a last link the chain starts from the station's name with number 1.
    if (last) {
        previous_ = last->chain;
        next_seq_ = last->seq + 1;
    }
}

FlashRecord RecordChain::linked(FlashRecord record) const
{
    // linked() leaves the chain where it stands; only kept() moves it on, so a record that could
    // not be kept is linked again with the same number and predecessor.
    record.chain_seq = next_seq_;
    record.chain = chain_of(previous_, record);
    return record;
}

void RecordChain::kept(const FlashRecord& record)
{
    previous_ = record.chain;
    next_seq_ = record.chain_seq + 1;
}

bool version_chains(const QString& station_version)
{
    const QStringList parts = station_version.split('.');
    bool major_ok = false;
    // Only the part before the first dot counts: "2.00" and "2.5.1" give 2 and chain, while "1.9",
    // an empty version or a non-numeric one do not.
    const int major = parts.value(0).toInt(&major_ok);
    return major_ok && major >= 2;
}

void ChainVerifier::take(const FlashRecord& record)
{
    ++records_;
    // contains() is asked before operator[] creates the entry, so the station's name seeds
    // previous only for its first record.
    const bool first_of_station = !stations_.contains(record.station);
    Station& station = stations_[record.station];
    if (first_of_station)
        station.previous = record.station;
    // After a gap only the missing numbers are watched, and after a break nothing more is checked;
    // records and stations are still counted.
    if (gap_)
        watchGap(record);
    else if (!broken_)
        check(record, station);
}

void ChainVerifier::check(const FlashRecord& record, Station& station)
{
    const auto breaks = [&](const QString& what) {
        broken_ = ChainBreak{record.id, record.station, what};
    };
    if (record.chain.isEmpty()) {
        if (record.chain_seq > 0)
            breaks(QString("%1 has no chain, but is the station's record %2: its chain was "
                           "removed after it was recorded")
                       .arg(describe(record))
                       .arg(record.chain_seq));
        else if (version_chains(record.station_version))
            breaks(QString("%1 has no chain, but station %2 made it, which chains every record: "
                           "its chain was removed after it was recorded")
                       .arg(describe(record), record.station_version));
        else if (station.next_seq == 1)
            ++unchained_; // from before the station's records were chained
        else
            breaks(describe(record) +
                   " has no chain: it was inserted among the station's chained records");
        return;
    }
    // With next_seq 3 and a record numbered 6, the gap runs from 3 to 5, and whether it is removal
    // or disorder waits for the rest of the walk.
    if (record.chain_seq > station.next_seq) {
        gap_ = Gap{.after = record, .from = station.next_seq, .to = record.chain_seq - 1};
        return;
    }
    if (record.chain_seq < station.next_seq)
        breaks(
            QString("%1 is out of order: it is the station's record %2, but stands after record %3")
                .arg(describe(record))
                .arg(record.chain_seq)
                .arg(station.next_seq - 1));
    else if (chain_of(station.previous, record) != record.chain)
        breaks(describe(record) + ": a field of it, or of the station's record before it, was "
                                  "changed after it was recorded");
    // The station moves on to this record even after a break, though nothing more is checked once
    // broken_ is set.
    station.previous = record.chain;
    station.next_seq = record.chain_seq + 1;
}

// The first of the missing numbers found later turns the gap into records out of order.
void ChainVerifier::watchGap(const FlashRecord& record)
{
    // Only the first missing number of the same station is recorded; later ones change nothing.
    if (gap_->found_id || record.station != gap_->after.station || record.chain_seq < gap_->from ||
        record.chain_seq > gap_->to)
        return;
    gap_->found_id = record.id;
    gap_->found_seq = record.chain_seq;
}

std::optional<ChainBreak> ChainVerifier::broken() const
{
    // A break found directly wins; with neither a break nor a gap the result is empty.
    if (broken_ || !gap_)
        return broken_;
    const FlashRecord& after = gap_->after;
    // A missing number seen later means the record after the gap was out of place, so the break is
    // told as disorder and not as removal.
    if (gap_->found_id)
        return ChainBreak{after.id, after.station,
                          QString("%1 is out of order: it is the station's record %2, but stands "
                                  "before its record %3 (record %4)")
                              .arg(describe(after))
                              .arg(after.chain_seq)
                              .arg(*gap_->found_seq)
                              .arg(*gap_->found_id)};
    return ChainBreak{after.id, after.station,
                      QString("the station's records %1 to %2, before %3, were removed")
                          .arg(gap_->from)
                          .arg(gap_->to)
                          .arg(describe(after))};
}

QString ChainVerifier::verdict() const
{
    if (const auto chain_break = broken())
        return "the chain of " + chain_break->station + "'s records breaks: " + chain_break->what;
    QString text = counted(records_, "record", "records") + " of " +
                   counted(stations(), "station", "stations") + ": intact";
    if (unchained_ > 0)
        text += QString(" (%1 of them from before records were chained)").arg(unchained_);
    return text;
}
