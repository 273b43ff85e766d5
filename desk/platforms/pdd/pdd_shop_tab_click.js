// Pinduoduo shop page: clicks the first tab whose text is exactly "全部商品".
// No placeholders.
(function () { var t = document.querySelectorAll('._1njI2JoX'); for (var i = 0; i < t.length; i++) { if (t[i].innerText === '全部商品') { t[i].click(); break; } } })();
