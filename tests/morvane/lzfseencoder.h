#ifndef QUIB_TESTS_MORVANE_LZFSEENCODER_H
#define QUIB_TESTS_MORVANE_LZFSEENCODER_H

// A small LZFSE encoder for fixtures, written from the public description of the format: greedy
// matches of 4 bytes and more (also into earlier blocks), stored, LZVN and FSE blocks. It favours
// covering every code over ratio and speed.

#include <QtCore/QByteArray>
#include <QtCore/QVector>

namespace imagewriters {

enum class LzfseBlock {
    Stored, // "bvx-"
    Lzvn,   // "bvxn": literal runs, matches at small, medium, large and previous distances
    Fse,    // "bvx2": FSE-coded literals and L/M/D triples, packed frequency tables
    FseV1,  // "bvx1": the same with plain frequency tables
};

// `data` as an LZFSE stream of blocks of at most `blockBytes` (1 to 40000), their kinds taken
// from `kinds` in turn, ended by "bvx$"; {Stored} alone stores all data in one block.
QByteArray lzfseCompress(const QByteArray& data, const QVector<LzfseBlock>& kinds, int blockBytes = 16384);

} // namespace imagewriters

#endif
