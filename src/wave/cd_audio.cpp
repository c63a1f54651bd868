/*
 * Recognises CD audio by exact header fields: 44,100 Hz, 16-bit stereo, four-byte blocks and PCM
 * after PlainFormatTag.
 */
#include "wave/cd_audio.h"

#include "wave/plain_layout.h"
#include "wave/wave_format.h"

namespace tandrel {

bool IsCdAudio(const WaveFile& wave) {
  return wave.nSamplesPerSec == kCdFramesPerSecond && wave.wBitsPerSample == 16 && wave.nChannels == 2 &&
         wave.nBlockAlign == 4 && PlainFormatTag(wave) == format::kPcm;
}

}  // namespace tandrel
