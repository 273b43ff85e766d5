// Taobao keyword result page: the listed products as {"item":[{title, spid,
// price, commit, dpID}]}, read from the classic layout (.m-itemlist) or,
// when that gives nothing, from the card layout. A product whose shop link
// holds the advertising-click host is an advertisement and is skipped.
//
// Placeholders (replaced by the caller before the script is evaluated):
//   %AD_CLICK_HOST%  the advertising-click host name, as it appears in the
//                    shop links of advertisements; inserted inside a
//                    single-quoted string, so it must arrive escaped.
//                    An empty host marks no product as an advertisement.
function taobaoSearchList() {
    var adHost = '%AD_CLICK_HOST%';
    function rightStr(str, rightText) {
        return str.substring(str.indexOf(rightText) + rightText.length);
    }
    function isAd(href) {
        return adHost !== '' && String(href).indexOf(adHost) != -1;
    }
    var skip = 0;
    var item = [];
    var list = document.querySelectorAll('.m-itemlist .items>.item');
    for (var i = 0; i < list.length; i++) {
        var e = list[i];
        var href = e.querySelector('.shopname').getAttribute('href');
        if (isAd(href)) {
            skip++;
            continue;
        }
        item.push({
            title: e.querySelector('.title').innerText.replace('\n', ''),
            spid: e.querySelector('.J_ClickStat').getAttribute('data-nid'),
            price: e.querySelector('.g_price strong').innerText,
            commit: e.querySelector('.deal-cnt').innerText,
            dpID: rightStr(href, 'appUid=')
        });
    }
    if (item.length == 0) {
        item = [];
        list = document.querySelectorAll('.Card--doubleCard--wznk5U4');
        for (var j = 0; j < list.length; j++) {
            var c = list[j];
            var shopHref = c.querySelector('.ShopInfo--shopName--rg6mGmy').getAttribute('href');
            if (isAd(shopHref)) {
                skip++;
                continue;
            }
            item.push({
                title: c.querySelector('.Title--title--jCOPvpf').innerText.replace('\n', ''),
                spid: c.querySelector('.ww-small').getAttribute('data-item'),
                price: c.querySelector('.Price--priceInt--ZlsSi_M').innerText
                       + c.querySelector('.Price--priceFloat--h2RR0RK').innerText,
                commit: c.querySelector('.Price--realSales--FhTZc7U').innerText,
                dpID: rightStr(shopHref, 'appUid=')
            });
        }
    }
    return {item: item};
}
taobaoSearchList();
