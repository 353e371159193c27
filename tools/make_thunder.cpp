// Writes DirTally's About sound, a short roll of thunder: a sharp crack
// followed by a low rumble that swells twice and dies away. Mono, 16-bit,
// 22,050 Hz. The noise comes from a fixed seed, so every run writes the same
// bytes.
//
//   make_thunder resources/thunder.wav

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Builds a roll of thunder from one white-noise stream: each sample's noise runs through three
// one-pole low-passes, a bright one under a fast-decaying crack envelope and two dark ones shaped
// by rumbleEnvelope. The whole wave is kept in memory because its peak sets the 16-bit scale. A
// 44-byte RIFF/WAVE header and the little-endian samples follow.
constexpr int kRate = 22050;
constexpr double kSeconds = 2.6;

class Noise {
  public:
    // Uniform in [-1, 1).
    double next() {
        // An xorshift step; the state starts non-zero and these shifts keep it so, so the stream
        // never sticks at zero.
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        // The top 53 bits over 2^52 fall in [0, 2), so subtracting 1 gives [-1, 1).
        return static_cast<double>(state_ >> 11) / static_cast<double>(1ULL << 52) - 1.0;
    }

  private:
    std::uint64_t state_ = 0x9E3779B97F4A7C15ULL;
};

// One-pole low-pass filter.
class LowPass {
  public:
    // The smoothing weight for the cutoff at this sample rate: for 180 Hz, 2π·180/22050 ≈ 0.0513
    // and a ≈ 0.050.
    explicit LowPass(double cutoffHz) : a_(1.0 - std::exp(-2.0 * M_PI * cutoffHz / kRate)) {}
    double operator()(double x) {
        y_ += a_ * (x - y_);
        return y_;
    }

  private:
    double a_;
    double y_ = 0.0;
};

double rumbleEnvelope(double t) {
    // A linear rise to full strength over 0.12 s, multiplying the decay and both swells. At t =
    // 0.75 the decay is about 0.435, plus the first swell's 0.55.
    const double attack = std::min(1.0, t / 0.12);
    const double decay = std::exp(-t / 0.9);
    // Two later swells, as the thunder rolls.
    const double swell1 = 0.55 * std::exp(-std::pow((t - 0.75) / 0.22, 2));
    const double swell2 = 0.35 * std::exp(-std::pow((t - 1.45) / 0.3, 2));
    return attack * (decay + swell1 + swell2);
}

void putLe(std::ofstream& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_thunder OUTPUT.wav\n");
        return 2;
    }
    // 2.6 s at 22,050 Hz gives 57,330 samples, or 114,660 data bytes.
    const int count = static_cast<int>(kSeconds * kRate);
    std::vector<double> wave(static_cast<std::size_t>(count));
    Noise noise;
    LowPass crackTone(3500.0);
    LowPass rumbleTone(180.0);
    LowPass deepTone(60.0);
    for (int i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double white = noise.next();
        const double crack = crackTone(white) * std::exp(-t / 0.06) * 3.5;
        const double rumble = rumbleTone(white) * 6.0 + deepTone(white) * 14.0;
        double sample = crack + rumble * rumbleEnvelope(t);
        // Ramps the last 0.08 s linearly to zero.
        const double fadeOut = std::min(1.0, (kSeconds - t) / 0.08);
        wave[static_cast<std::size_t>(i)] = sample * fadeOut;
    }
    double peak = 0.0;
    for (double s : wave) {
        peak = std::max(peak, std::fabs(s));
    }
    // Puts the loudest sample at 0.85 of full scale (about 27,852). An all-silent wave gets scale
    // 0 instead of a division by zero.
    const double scale = peak > 0.0 ? 0.85 * 32767.0 / peak : 0.0;

    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    if (!out) {
        std::fprintf(stderr, "make_thunder: cannot write %s\n", argv[1]);
        return 1;
    }
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(count) * 2;
    out.write("RIFF", 4);
    // The RIFF size counts everything after this field: the 36 header bytes that follow plus the
    // data.
    putLe(out, 36 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    putLe(out, 16, 4);
    putLe(out, 1, 2);  // PCM
    putLe(out, 1, 2);  // mono
    putLe(out, kRate, 4);
    putLe(out, kRate * 2, 4);  // byte rate
    putLe(out, 2, 2);          // block align
    putLe(out, 16, 2);         // bits per sample
    out.write("data", 4);
    putLe(out, dataBytes, 4);
    for (double s : wave) {
        const long v = std::lround(s * scale);
        // Through int16_t and the mask, negative samples are written as their two's-complement low
        // 16 bits.
        putLe(out, static_cast<std::uint32_t>(static_cast<std::int16_t>(v)) & 0xFFFF, 2);
    }
    out.close();
    if (!out) {
        std::fprintf(stderr, "make_thunder: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
