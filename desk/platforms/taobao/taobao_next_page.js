// Taobao keyword result page: clicks the next-page control of either layout.
// No placeholders.
(function () { var dom = document.querySelector('.next-medium.next-next'); if (dom == null) { dom = document.querySelector('.item.next>a'); } if (dom != null) { dom.click(); } })();
