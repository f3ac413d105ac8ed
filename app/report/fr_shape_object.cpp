/*
 * Switches the report's shape flag on at construction and off again at destruction.
 */
#include "app/report/fr_shape_object.h"

#include "app/report/fr_report.h"

TfrShapeObject::TfrShapeObject(TfrReport& report) : FReport(report) { FReport.SetShapesAvailable(true); }

TfrShapeObject::~TfrShapeObject() { FReport.SetShapesAvailable(false); }
