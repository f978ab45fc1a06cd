#include "http/FormEncoding.h"
#include "support/QtPrinters.h"

#include <QUrlQuery>
#include <gtest/gtest.h>

namespace {

// Encoding: what goes out is exactly what a strict form decoder reads back.
struct EncodeRow {
    const char* name;
    FormParameters parameters;
    QByteArray body;
};

const EncodeRow kEncodeRows[] = {
    {"none", {}, ""},
    {"plain", {{"level", "1"}, {"device_id", "abc-1._~"}}, "level=1&device_id=abc-1._~"},
    // the characters that would split or bend a pair
    {"ampersand and equals", {{"message", "a&b=c"}}, "message=a%26b%3Dc"},
    {"plus is not a space", {{"token", "a+b c"}}, "token=a%2Bb%20c"},
    {"key encoded too", {{"a b&", "1"}}, "a%20b%26=1"},
    {"chinese as utf-8", {{"name", QString::fromUtf8("文件")}}, "name=%E6%96%87%E4%BB%B6"},
    {"empty value", {{"token", ""}}, "token="},
    {"order kept", {{"z", "1"}, {"a", "2"}}, "z=1&a=2"},
};

TEST(FormEncoding, EncodesEveryKeyAndValue)
{
    for (const EncodeRow& row : kEncodeRows) {
        EXPECT_EQ(FormEncoding::encode(row.parameters), row.body) << row.name;
    }
}

TEST(FormEncoding, RoundTripsThroughAFormDecoder)
{
    const QString awkward = QString::fromUtf8("x&y=z+1 2%中文");
    const QByteArray body = FormEncoding::encode({{"message", awkward}});
    // A form decoder turns "+" into a space before percent-decoding.
    QByteArray decodable = body;
    decodable.replace('+', ' ');
    QUrlQuery query(QString::fromLatin1(decodable));
    EXPECT_EQ(query.queryItemValue("message", QUrl::FullyDecoded), awkward);
}

// Charset choice: declared and honoured, or UTF-8.
struct CharsetRow {
    const char* name;
    QByteArray contentType;
    QByteArray charset;
};

const CharsetRow kCharsetRows[] = {
    {"none", "application/json", ""},
    {"empty header", "", ""},
    {"lower", "application/json; charset=utf-8", "utf-8"},
    {"quoted, spaced, upper key", "text/html ;  CHARSET = \"GBK\"", "GBK"},
    {"after another parameter", "text/plain; format=flowed; charset=iso-8859-1", "iso-8859-1"},
    {"no value", "text/plain; charset", ""},
};

TEST(FormEncoding, FindsTheDeclaredCharset)
{
    for (const CharsetRow& row : kCharsetRows) {
        EXPECT_EQ(FormEncoding::declaredCharset(row.contentType), row.charset) << row.name;
    }
}

TEST(FormEncoding, DecodesByDeclaredCharsetElseUtf8)
{
    const QString chinese = QString::fromUtf8("{\"msg\":\"上传成功\"}");
    const QByteArray utf8 = chinese.toUtf8();

    // undeclared: UTF-8, as JSON is
    EXPECT_EQ(FormEncoding::decodeBody(utf8, "application/json"), chinese);
    // declared ones are honoured, also when they garble
    EXPECT_EQ(FormEncoding::decodeBody(utf8, "application/json; charset=iso-8859-1"), QString::fromLatin1(utf8));
    EXPECT_EQ(FormEncoding::decodeBody(QByteArray("\xc9\xcf\xb4\xab"), "text/plain; charset=gbk"),
              QString::fromUtf8("上传"));
    // a charset nobody knows: UTF-8 rather than nothing
    EXPECT_EQ(FormEncoding::decodeBody(utf8, "application/json; charset=x-no-such"), chinese);
}

} // namespace
