/*
 * Lends pixel buffers to painting threads from one process-wide pool behind a mutex. Construction
 * takes an image out of the pool, or allocates one when none fits; destruction puts it back, then
 * evicts from the front until both limits hold. A borrowed image is out of the pool, so the lock
 * is held only while the pool changes, not while painting.
 */
#include "base/ui/scratch_image.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace qv::ui {

namespace {

constexpr QImage::Format kFormat = QImage::Format_ARGB32_Premultiplied;

struct Kept {
  std::mutex mutex;
  std::vector<QImage> images;  // oldest first
  // Sum of sizeInBytes() over `images`; change both under the same lock.
  qsizetype bytes = 0;
};

Kept& kept() {
  // Never destroyed: painting threads may return an image during exit.
  static auto* k = new Kept;
  return *k;
}

bool fits(const QImage& image, QSize size) {
  return image.width() >= size.width() && image.height() >= size.height();
}

}  // namespace

ScratchImage::ScratchImage(QSize size) {
  if (size.isEmpty()) return;
  QSize make = size;
  QImage outgrown;  // freed outside the lock
  {
    Kept& k = kept();
    std::lock_guard lock(k.mutex);
    // The smallest kept image that fits; else the largest grows to fit, so
    // a layer that grows replaces its image instead of keeping both.
    auto best = k.images.end();
    for (auto it = k.images.begin(); it != k.images.end(); ++it) {
      if (fits(*it, size) && (best == k.images.end() || it->sizeInBytes() < best->sizeInBytes()))
        best = it;
    }
    if (best == k.images.end()) {
      best = std::max_element(
          k.images.begin(), k.images.end(),
          [](const QImage& a, const QImage& b) { return a.sizeInBytes() < b.sizeInBytes(); });
      // Each side grows separately: 300×100 kept and 200×200 asked for make 300×200, which fits
      // both.
      if (best != k.images.end()) make = make.expandedTo(best->size());
    }
    if (best != k.images.end()) {
      k.bytes -= best->sizeInBytes();
      (fits(*best, size) ? image_ : outgrown) = std::move(*best);
      k.images.erase(best);
    }
  }
  // Released before the allocation below, so the old and new buffers are not held together.
  outgrown = QImage();
  if (image_.isNull()) image_ = QImage(make, kFormat);
}

ScratchImage::~ScratchImage() {
  if (image_.isNull()) return;
  std::vector<QImage> dropped;  // freed outside the lock
  Kept& k = kept();
  std::lock_guard lock(k.mutex);
  k.bytes += image_.sizeInBytes();
  k.images.push_back(std::move(image_));
  // An image over kKeptBytes by itself empties the pool, itself included.
  while (!k.images.empty() &&
         (k.bytes > kKeptBytes || k.images.size() > static_cast<std::size_t>(kKept))) {
    k.bytes -= k.images.front().sizeInBytes();
    dropped.push_back(std::move(k.images.front()));
    k.images.erase(k.images.begin());
  }
}

QImage ScratchImage::view(QSize size) {
  // Keeps the whole image's stride so rows line up; the result owns no pixels and must not outlive
  // them.
  return QImage(image_.bits(), std::min(size.width(), image_.width()),
                std::min(size.height(), image_.height()), image_.bytesPerLine(), kFormat);
}

qsizetype ScratchImage::keptBytes() {
  Kept& k = kept();
  std::lock_guard lock(k.mutex);
  return k.bytes;
}

void ScratchImage::dropKept() {
  // Declared before the lock, so destroyed after it: the images are freed unlocked.
  std::vector<QImage> dropped;
  Kept& k = kept();
  std::lock_guard lock(k.mutex);
  dropped.swap(k.images);
  k.bytes = 0;
}

}  // namespace qv::ui
