#include "lzfseencoder.h"

#include <QtCore/QtGlobal>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace imagewriters {

namespace {

const int LSymbols = 20;
const int MSymbols = 20;
const int DSymbols = 64;
const int LiteralSymbols = 256;
const int LStates = 64;
const int MStates = 64;
const int DStates = 256;
const int LiteralStates = 1024;
const int MaxL = 315;
const int MaxM = 2359;
const int MaxFseDistance = 262139;
const int MaxLzvnDistance = 65535;

const int LExtra[LSymbols] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 5, 8};
const int LBase[LSymbols] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 20, 28, 60};
const int MExtra[MSymbols] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 5, 8, 11};
const int MBase[MSymbols] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 24, 56, 312};
int dExtra(int s) { return s / 4; }
int dBase(int s) { return 4 * ((1 << (s / 4)) - 1) + (s % 4) * (1 << (s / 4)); }

void put32(QByteArray& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}
void put16(QByteArray& out, uint32_t v)
{
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}
void put64(QByteArray& out, uint64_t v)
{
    put32(out, uint32_t(v));
    put32(out, uint32_t(v >> 32));
}

struct Sequence {
    int literals; // before the match, taken from the block in order
    int match;    // 0 for the literals at the end of a block
    int distance;
};

// Greedy matches inside [begin, end), sources anywhere before, at most `maxDistance` back.
QVector<Sequence> findSequences(const QByteArray& data, int begin, int end, int maxDistance, std::vector<int>& head)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
    const auto hash = [p](int i) {
        const uint32_t v = uint32_t(p[i]) | (uint32_t(p[i + 1]) << 8) | (uint32_t(p[i + 2]) << 16) | (uint32_t(p[i + 3]) << 24);
        return int((v * 2654435761u) >> 16);
    };
    QVector<Sequence> out;
    int literals = 0;
    int i = begin;
    while (i < end) {
        int length = 0;
        int distance = 0;
        if (i + 4 <= end) {
            const int h = hash(i);
            const int candidate = head[size_t(h)];
            head[size_t(h)] = i;
            if (candidate >= 0 && i - candidate <= maxDistance) {
                while (i + length < end && p[candidate + length] == p[i + length])
                    ++length;
                distance = i - candidate;
            }
        }
        if (length >= 4) {
            out.append({literals, length, distance});
            literals = 0;
            for (int k = 1; k < length && i + k + 4 <= end; ++k)
                head[size_t(hash(i + k))] = i + k;
            i += length;
        } else {
            ++literals;
            ++i;
        }
    }
    if (literals)
        out.append({literals, 0, 0});
    return out;
}

// ---- LZVN -------------------------------------------------------------------------------

void lzvnLiterals(QByteArray& out, const char* src, int count)
{
    while (count > 0) {
        const int n = std::min(count, 271);
        if (n >= 16) {
            out.append(char(0xE0));
            out.append(char(n - 16));
        } else {
            out.append(char(0xE0 | n));
        }
        out.append(src, n);
        src += n;
        count -= n;
    }
}

void lzvnMatchRest(QByteArray& out, int count)
{
    while (count > 0) {
        const int n = std::min(count, 271);
        if (n >= 16) {
            out.append(char(0xF0));
            out.append(char(n - 16));
        } else {
            out.append(char(0xF0 | n));
        }
        count -= n;
    }
}

QByteArray lzvnPayload(const QByteArray& data, int begin, const QVector<Sequence>& sequences)
{
    // The longest first match each count of attached literals allows with the one-byte forms.
    static const int MaxAttachedMatch[4] = {10, 8, 6, 4};
    QByteArray out;
    int at = begin;
    int previous = 0;
    for (const Sequence& s : sequences) {
        int attached = s.match ? std::min(s.literals, 3) : 0;
        lzvnLiterals(out, data.constData() + at, s.literals - attached);
        at += s.literals - attached;
        if (!s.match)
            continue;
        const char* lits = data.constData() + at;
        int rest = s.match;
        if (s.distance == previous && attached == 0) {
            lzvnMatchRest(out, rest);
            rest = 0;
        } else if (s.distance == previous) {
            const int first = std::min(rest, MaxAttachedMatch[attached]);
            out.append(char((attached << 6) | ((first - 3) << 3) | 6));
            out.append(lits, attached);
            rest -= first;
        } else if (s.distance < 1536 && rest <= MaxAttachedMatch[attached]) {
            out.append(char((attached << 6) | ((rest - 3) << 3) | (s.distance >> 8)));
            out.append(char(s.distance & 0xFF));
            out.append(lits, attached);
            rest = 0;
        } else if (s.distance < 16384) {
            const int first = std::min(rest, 34) - 3;
            out.append(char(0xA0 | (attached << 3) | (first >> 2)));
            const int w = (s.distance << 2) | (first & 3);
            out.append(char(w & 0xFF));
            out.append(char(w >> 8));
            out.append(lits, attached);
            rest -= first + 3;
        } else {
            const int first = std::min(rest, MaxAttachedMatch[attached]);
            out.append(char((attached << 6) | ((first - 3) << 3) | 7));
            out.append(char(s.distance & 0xFF));
            out.append(char(s.distance >> 8));
            out.append(lits, attached);
            rest -= first;
        }
        previous = s.distance;
        lzvnMatchRest(out, rest);
        at += attached + s.match;
    }
    out.append(char(0x06));
    out.append(QByteArray(7, '\0'));
    return out;
}

// ---- FSE --------------------------------------------------------------------------------

std::vector<int> normalise(const std::vector<int>& counts, int states)
{
    std::vector<int> freq(counts.size(), 0);
    long long total = 0;
    for (int c : counts)
        total += c;
    if (total == 0) {
        // Readers want every table full, even one that no symbol uses.
        freq[0] = states;
        return freq;
    }
    int sum = 0;
    for (size_t i = 0; i < counts.size(); ++i) {
        if (counts[i]) {
            freq[i] = std::max(1, int(counts[i] * (long long)states / total));
            sum += freq[i];
        }
    }
    while (sum != states) {
        const auto largest = std::max_element(freq.begin(), freq.end());
        if (sum < states) {
            ++*largest;
            ++sum;
        } else {
            --*largest;
            --sum;
        }
    }
    return freq;
}

int highBit(int v)
{
    int n = -1;
    while (v) {
        v >>= 1;
        ++n;
    }
    return n;
}

struct StateEntry {
    int k;
    int delta;
};

// The decoder's table, per symbol: its first state and the entries of its states.
struct FseTable {
    std::vector<int> first;
    std::vector<std::vector<StateEntry>> entries;
};

FseTable fseTable(const std::vector<int>& freq, int states)
{
    FseTable t;
    t.first.assign(freq.size(), 0);
    t.entries.resize(freq.size());
    int at = 0;
    for (size_t s = 0; s < freq.size(); ++s) {
        const int f = freq[s];
        t.first[s] = at;
        if (!f)
            continue;
        const int k = highBit(states) - highBit(f);
        const int j0 = ((2 * states) >> k) - f;
        for (int j = 0; j < f; ++j) {
            if (j < j0)
                t.entries[s].push_back({k, ((f + j) << k) - states});
            else
                t.entries[s].push_back({k - 1, (j - j0) << (k - 1)});
        }
        at += f;
    }
    return t;
}

struct Pull {
    uint32_t value;
    int bits;
};

// Encodes `symbols` (in decoding order) backwards: the bits each decoding step reads and the
// state the decoder starts from.
std::vector<Pull> fseEncode(const FseTable& t, const std::vector<int>& symbols, int* initialState)
{
    std::vector<Pull> pulls(symbols.size());
    int state = 0;
    for (size_t n = symbols.size(); n-- > 0;) {
        const int s = symbols[n];
        const auto& entries = t.entries[size_t(s)];
        size_t j = 0;
        while (!(entries[j].delta <= state && state < entries[j].delta + (1 << entries[j].k)))
            ++j;
        pulls[n] = {uint32_t(state - entries[j].delta), entries[j].k};
        state = t.first[size_t(s)] + int(j);
    }
    *initialState = state;
    return pulls;
}

// The pulls as the decoder reads them: from the last byte backwards, each value's high bits
// first, above `paddingBits` of zeros (the reference encoder puts 64 below the L/M/D bits, none
// below the literal bits). Returns the bytes and minus the unused top bits.
QByteArray backwardBits(const std::vector<Pull>& pulls, int paddingBits, int* unusedTopBits)
{
    long long total = 0;
    for (const Pull& p : pulls)
        total += p.bits;
    const long long bytes = (total + paddingBits + 7) / 8;
    const int unused = int(bytes * 8 - total - paddingBits);
    std::vector<unsigned char> out(size_t(bytes), 0);
    long long cursor = bytes * 8 - unused;
    for (const Pull& p : pulls) {
        cursor -= p.bits;
        for (int b = 0; b < p.bits; ++b) {
            if ((p.value >> b) & 1) {
                const long long at = cursor + b;
                out[size_t(at / 8)] |= (unsigned char)(1 << (at % 8));
            }
        }
    }
    *unusedTopBits = -unused;
    return QByteArray(reinterpret_cast<const char*>(out.data()), int(out.size()));
}

int symbolOf(int value, const int* base, int symbols, const int* extra, int* extraValue)
{
    int s = symbols - 1;
    while (base[s] > value)
        --s;
    *extraValue = value - base[s];
    Q_ASSERT(*extraValue < (1 << extra[s]));
    return s;
}

// The frequency prefix code (low bits first): code and length of `v`.
void freqCode(int v, uint32_t* code, int* bits)
{
    static const uint32_t Small[8] = {0x0, 0x2, 0x1, 0x5, 0x03, 0x0B, 0x13, 0x1B};
    static const int SmallBits[8] = {2, 2, 3, 3, 5, 5, 5, 5};
    if (v < 8) {
        *code = Small[v];
        *bits = SmallBits[v];
    } else if (v < 24) {
        *code = 0x7 | (uint32_t(v - 8) << 4);
        *bits = 8;
    } else {
        *code = 0xF | (uint32_t(v - 24) << 4);
        *bits = 14;
    }
}

QByteArray fseBlock(const QByteArray& data, int begin, int end, const QVector<Sequence>& sequences, bool v1)
{
    struct Lmd {
        int l, m, d; // d 0: the previous distance
    };
    std::vector<Lmd> lmds;
    std::vector<int> literals;
    int at = begin;
    int previous = -1;
    for (const Sequence& s : sequences) {
        for (int k = 0; k < s.literals; ++k)
            literals.push_back((unsigned char)data[at + k]);
        at += s.literals + s.match;
        // Literal-only triples repeat a distance that is valid wherever they stand (or take 1
        // at the start of a block); only the last part of a run carries the match's distance.
        int l = s.literals;
        const auto literalsOnly = [&](int count) {
            lmds.push_back({count, 0, previous > 0 ? 0 : 1});
            if (previous <= 0)
                previous = 1;
        };
        while (l > MaxL) {
            literalsOnly(MaxL);
            l -= MaxL;
        }
        if (!s.match) {
            if (l)
                literalsOnly(l);
            continue;
        }
        for (int m = s.match; m > 0;) {
            const int take = std::min(m, MaxM);
            lmds.push_back({l, take, s.distance == previous ? 0 : s.distance});
            previous = s.distance;
            l = 0;
            m -= take;
        }
    }
    Q_ASSERT(at == end);
    const int literalCount = int(literals.size());
    while (literals.size() % 4)
        literals.push_back(0);

    std::vector<int> literalCounts(LiteralSymbols, 0), lCounts(LSymbols, 0), mCounts(MSymbols, 0), dCounts(DSymbols, 0);
    struct Coded {
        int ls, lx, ms, mx, ds, dx;
    };
    std::vector<Coded> coded;
    static std::vector<int> dBases, dExtras;
    if (dBases.empty()) {
        for (int s = 0; s < DSymbols; ++s) {
            dBases.push_back(dBase(s));
            dExtras.push_back(dExtra(s));
        }
    }
    for (const Lmd& x : lmds) {
        Coded c;
        c.ls = symbolOf(x.l, LBase, LSymbols, LExtra, &c.lx);
        c.ms = symbolOf(x.m, MBase, MSymbols, MExtra, &c.mx);
        c.ds = symbolOf(x.d, dBases.data(), DSymbols, dExtras.data(), &c.dx);
        ++lCounts[size_t(c.ls)];
        ++mCounts[size_t(c.ms)];
        ++dCounts[size_t(c.ds)];
        coded.push_back(c);
    }
    for (int v : literals)
        ++literalCounts[size_t(v)];
    const std::vector<int> literalFreq = normalise(literalCounts, LiteralStates);
    const std::vector<int> lFreq = normalise(lCounts, LStates);
    const std::vector<int> mFreq = normalise(mCounts, MStates);
    const std::vector<int> dFreq = normalise(dCounts, DStates);

    // Literals: four interleaved streams.
    const FseTable literalTable = fseTable(literalFreq, LiteralStates);
    int literalState[4] = {0, 0, 0, 0};
    std::vector<Pull> literalPulls(literals.size());
    for (int s = 0; s < 4; ++s) {
        std::vector<int> stream;
        for (size_t i = size_t(s); i < literals.size(); i += 4)
            stream.push_back(literals[i]);
        const std::vector<Pull> pulls = fseEncode(literalTable, stream, &literalState[s]);
        for (size_t n = 0; n < pulls.size(); ++n)
            literalPulls[n * 4 + size_t(s)] = pulls[n];
    }
    int literalBits = 0;
    const QByteArray literalPayload = backwardBits(literalPulls, 0, &literalBits);

    // L, M and D: three streams, read L, M, D per triple, each with its extra bits below the
    // state bits.
    std::vector<int> ls, ms, ds;
    for (const Coded& c : coded) {
        ls.push_back(c.ls);
        ms.push_back(c.ms);
        ds.push_back(c.ds);
    }
    int lState = 0, mState = 0, dState = 0;
    const std::vector<Pull> lPulls = fseEncode(fseTable(lFreq, LStates), ls, &lState);
    const std::vector<Pull> mPulls = fseEncode(fseTable(mFreq, MStates), ms, &mState);
    const std::vector<Pull> dPulls = fseEncode(fseTable(dFreq, DStates), ds, &dState);
    std::vector<Pull> lmdPulls;
    for (size_t n = 0; n < coded.size(); ++n) {
        const Coded& c = coded[n];
        lmdPulls.push_back({(lPulls[n].value << LExtra[c.ls]) | uint32_t(c.lx), lPulls[n].bits + LExtra[c.ls]});
        lmdPulls.push_back({(mPulls[n].value << MExtra[c.ms]) | uint32_t(c.mx), mPulls[n].bits + MExtra[c.ms]});
        lmdPulls.push_back({(dPulls[n].value << dExtra(c.ds)) | uint32_t(c.dx), dPulls[n].bits + dExtra(c.ds)});
    }
    int lmdBits = 0;
    const QByteArray lmdPayload = backwardBits(lmdPulls, 64, &lmdBits);

    std::vector<int> freq;
    freq.insert(freq.end(), lFreq.begin(), lFreq.end());
    freq.insert(freq.end(), mFreq.begin(), mFreq.end());
    freq.insert(freq.end(), dFreq.begin(), dFreq.end());
    freq.insert(freq.end(), literalFreq.begin(), literalFreq.end());

    QByteArray out;
    const uint32_t raw = uint32_t(end - begin);
    const uint32_t nLiterals = uint32_t(literals.size());
    (void)literalCount;
    if (v1) {
        put32(out, 0x31787662);
        put32(out, raw);
        put32(out, uint32_t(literalPayload.size() + lmdPayload.size()));
        put32(out, nLiterals);
        put32(out, uint32_t(lmds.size()));
        put32(out, uint32_t(literalPayload.size()));
        put32(out, uint32_t(lmdPayload.size()));
        put32(out, uint32_t(literalBits));
        for (int s : literalState)
            put16(out, uint32_t(s));
        put32(out, uint32_t(lmdBits));
        put16(out, uint32_t(lState));
        put16(out, uint32_t(mState));
        put16(out, uint32_t(dState));
        for (int f : freq)
            put16(out, uint32_t(f));
        put16(out, 0); // to the header's 4-byte aligned size
    } else {
        QByteArray table;
        uint32_t accum = 0;
        int count = 0;
        for (int f : freq) {
            uint32_t code;
            int bits;
            freqCode(f, &code, &bits);
            accum |= code << count;
            count += bits;
            while (count >= 8) {
                table.append(char(accum & 0xFF));
                accum >>= 8;
                count -= 8;
            }
        }
        if (count)
            table.append(char(accum & 0xFF));
        const uint64_t f0 = uint64_t(nLiterals) | (uint64_t(literalPayload.size()) << 20) | (uint64_t(lmds.size()) << 40)
            | (uint64_t(literalBits + 7) << 60);
        const uint64_t f1 = uint64_t(literalState[0]) | (uint64_t(literalState[1]) << 10) | (uint64_t(literalState[2]) << 20)
            | (uint64_t(literalState[3]) << 30) | (uint64_t(lmdPayload.size()) << 40) | (uint64_t(lmdBits + 7) << 60);
        const uint64_t f2 = uint64_t(32 + table.size()) | (uint64_t(lState) << 32) | (uint64_t(mState) << 42)
            | (uint64_t(dState) << 52);
        put32(out, 0x32787662);
        put32(out, raw);
        put64(out, f0);
        put64(out, f1);
        put64(out, f2);
        out.append(table);
    }
    out.append(literalPayload);
    out.append(lmdPayload);
    return out;
}

} // namespace

QByteArray lzfseCompress(const QByteArray& data, const QVector<LzfseBlock>& kinds, int blockBytes)
{
    Q_ASSERT(blockBytes > 0 && blockBytes <= 40000 && !kinds.isEmpty());
    QByteArray out;
    std::vector<int> head(65536, -1);
    int block = 0;
    for (int begin = 0; begin < data.size(); begin += blockBytes, ++block) {
        const int end = std::min(int(data.size()), begin + blockBytes);
        const LzfseBlock kind = kinds[block % kinds.size()];
        if (kind == LzfseBlock::Stored && kinds.size() == 1) {
            // One block for all, as the reference encoder stores data it cannot compress.
            put32(out, 0x2d787662);
            put32(out, uint32_t(data.size()));
            out.append(data);
            break;
        }
        if (kind == LzfseBlock::Stored) {
            put32(out, 0x2d787662);
            put32(out, uint32_t(end - begin));
            out.append(data.constData() + begin, end - begin);
            continue;
        }
        const QVector<Sequence> sequences =
            findSequences(data, begin, end, kind == LzfseBlock::Lzvn ? MaxLzvnDistance : MaxFseDistance, head);
        if (kind == LzfseBlock::Lzvn) {
            const QByteArray payload = lzvnPayload(data, begin, sequences);
            put32(out, 0x6e787662);
            put32(out, uint32_t(end - begin));
            put32(out, uint32_t(payload.size()));
            out.append(payload);
        } else {
            out.append(fseBlock(data, begin, end, sequences, kind == LzfseBlock::FseV1));
        }
    }
    put32(out, 0x24787662);
    return out;
}

} // namespace imagewriters
