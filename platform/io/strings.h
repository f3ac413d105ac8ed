// TStrings, the abstract list of texts with attached objects that string lists, memo lines and
// SQL texts share: lines as Text, comma and delimited forms, name=value pairs, streaming. One
// thread at a time.
#pragma once

#include <string>
#include <string_view>

class TStream;

namespace kestrova {

// Language-0 comparison of two texts: bytes, after upper-casing both when not case-sensitive.
// Negative, zero or positive.
int CompareLanguage0(std::string_view a, std::string_view b, bool caseSensitive);

}  // namespace kestrova

class TStrings {
 public:
  TStrings() = default;
  TStrings(const TStrings&) = delete;
  TStrings& operator=(const TStrings&) = delete;
  virtual ~TStrings() = default;

  // Appends (a sorted list: inserts in order) and returns the index of the text.
  virtual int Add(const std::string& s);
  virtual int AddObject(const std::string& s, void* object);
  void Append(const std::string& s) { Add(s); }
  // Adds every text of the list, with its object.
  virtual void AddStrings(const TStrings& strings);
  // Replaces the contents, delimiter, quote and name-value separator with those of the source.
  virtual void Assign(const TStrings& source);
  // While an update is open, change notifications are held back; the outermost EndUpdate sends
  // one.
  void BeginUpdate();
  void EndUpdate();
  virtual void Clear() = 0;
  virtual void Delete(int index) = 0;
  virtual void Exchange(int index1, int index2);
  // The first text equal to s under CompareStrings; -1 when none.
  virtual int IndexOf(const std::string& s) const;
  // The first "name=value" line whose name equals name under CompareStrings; -1 when none.
  int IndexOfName(const std::string& name) const;
  int IndexOfObject(void* object) const;
  // Requires: 0 <= index <= Count.
  virtual void Insert(int index, const std::string& s) = 0;
  virtual void InsertObject(int index, const std::string& s, void* object);
  // Both indexes must be valid; the list is left unchanged when either is not.
  virtual void Move(int curIndex, int newIndex);
  // Writes Text at the stream's position.
  void SaveToStream(TStream& stream) const;
  // Replaces the lines with the Text read from the stream's position to its end.
  void LoadFromStream(TStream& stream);
  // Creates the file, or empties an existing one, and writes Text (EFCreateError, EWriteError).
  void SaveToFile(const std::string& fileName) const;
  // Replaces the lines with the file's Text; the file is opened for reading that others may read
  // but not write (EFOpenError otherwise).
  void LoadFromFile(const std::string& fileName);
  // How the list compares texts: language 0, case-insensitive here.
  virtual int CompareStrings(const std::string& s1, const std::string& s2) const;

  int Count() const { return GetCount(); }
  virtual int Capacity() const { return GetCount(); }
  virtual void SetCapacity(int) {}
  std::string Strings(int index) const { return Get(index); }
  void SetStrings(int index, const std::string& s) { Put(index, s); }
  std::string operator[](int index) const { return Get(index); }
  void* Objects(int index) const { return GetObject(index); }
  void SetObjects(int index, void* object) { PutObject(index, object); }
  // The part of the line before the name-value separator; empty when it has none.
  std::string Names(int index) const;
  // The part after the separator of the line that IndexOfName finds; empty when none.
  std::string Values(const std::string& name) const;
  // Replaces the value of the named line, adds a line when there is none, and deletes the line
  // when value is empty.
  virtual void SetValues(const std::string& name, const std::string& value);
  std::string ValueFromIndex(int index) const;

  // Every line followed by CR LF.
  std::string Text() const;
  // Splits on CR LF, LF or CR; a final line break does not start another line.
  void SetText(std::string_view text);
  // The delimited form with a comma as delimiter and a double quote as quote.
  std::string CommaText() const;
  void SetCommaText(std::string_view text);
  // The texts joined by Delimiter. A text holding a blank or control character, the quote or the
  // delimiter is quoted, with its quotes doubled; a list of one empty text is written as two
  // quotes. Parsing also splits unquoted text at blanks.
  std::string DelimitedText() const;
  void SetDelimitedText(std::string_view text);
  char Delimiter() const { return FDelimiter; }
  void SetDelimiter(char delimiter) { FDelimiter = delimiter; }
  char QuoteChar() const { return FQuoteChar; }
  void SetQuoteChar(char quote) { FQuoteChar = quote; }
  char NameValueSeparator() const { return FNameValueSeparator; }
  void SetNameValueSeparator(char separator) { FNameValueSeparator = separator; }

 protected:
  virtual std::string Get(int index) const = 0;
  virtual int GetCount() const = 0;
  virtual void* GetObject(int) const { return nullptr; }
  virtual void Put(int index, const std::string& s);
  virtual void PutObject(int, void*) {}
  // Called with true when the outermost update begins and false when it ends.
  virtual void SetUpdateState(bool) {}
  int UpdateCount() const { return FUpdateCount; }

  // Runs body inside BeginUpdate/EndUpdate, ending the update also when body throws.
  template <class Body>
  void Updating(Body&& body) {
    BeginUpdate();
    try {
      body();
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
  }

 private:
  std::string GetDelimited(char delimiter, char quote) const;
  void SetDelimited(std::string_view text, char delimiter, char quote);

  int FUpdateCount = 0;
  char FDelimiter = ',';
  char FQuoteChar = '"';
  char FNameValueSeparator = '=';
};
