// TfrShapeObject: while one exists for a report, that report's templates may draw lines and
// rectangles; a template that uses them without it is refused when loaded. User-interface thread
// only; it must not outlive its report.
#pragma once

class TfrReport;

class TfrShapeObject {
 public:
  explicit TfrShapeObject(TfrReport& report);
  ~TfrShapeObject();
  TfrShapeObject(const TfrShapeObject&) = delete;
  TfrShapeObject& operator=(const TfrShapeObject&) = delete;

 private:
  TfrReport& FReport;
};
