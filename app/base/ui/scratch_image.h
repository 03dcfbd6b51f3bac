// Scratch images shared by every painting thread. A painter that draws
// through a layer borrows one at least as large as it needs and hands it
// back when its painting ends, so what is kept between paintings is
// bounded in bytes, not multiplied by every pool thread that ever painted.
#pragma once

#include <QImage>
#include <QSize>

namespace qv::ui {

class ScratchImage {
 public:
  // Kept between borrowings, the least recently returned going first.
  static constexpr qsizetype kKeptBytes = qsizetype(24) << 20;
  static constexpr int kKept = 4;

  // An ARGB32 premultiplied image of at least `size`, holding whatever its
  // last borrower left; null where `size` is empty or too large to make.
  explicit ScratchImage(QSize size);
  ~ScratchImage();
  ScratchImage(const ScratchImage&) = delete;
  ScratchImage& operator=(const ScratchImage&) = delete;

  QImage& image() noexcept { return image_; }
  // The top-left `size` of the image over the same bytes.
  QImage view(QSize size);

  // The bytes kept for later borrowings.
  static qsizetype keptBytes();
  // Lets go of every kept image (tests start from none).
  static void dropKept();

 private:
  QImage image_;
};

}  // namespace qv::ui
